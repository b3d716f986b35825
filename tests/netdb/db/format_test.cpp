// SPDX-License-Identifier: MIT
// The hash of the format: the same number on every host, and no change of a
// key that needs no seed keeps its hash.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "netdb/db/format.h"

namespace servdb::test {
namespace {

uint32_t hash_of(uint64_t seed, const std::string &key) {
    return db_hash(seed, reinterpret_cast<const unsigned char *>(key.data()), uint32_t(key.size()));
}

uint64_t word_at(const std::string &key, size_t at) {
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i)
        word |= uint64_t(static_cast<unsigned char>(key[at + i])) << 8 * i;
    return word;
}

void put_word(std::string &key, size_t at, uint64_t word) {
    for (size_t i = 0; i < 8; ++i) key[at + i] = static_cast<char>(word >> 8 * i);
}

// A key with its two words at `at` replaced by what `change` makes of them.
std::string with_words(std::string key, size_t at,
                       const std::function<void(uint64_t &, uint64_t &)> &change) {
    uint64_t a = word_at(key, at), b = word_at(key, at + 8);
    change(a, b);
    put_word(key, at, a);
    put_word(key, at + 8, b);
    return key;
}

// Changes of a key that a writer of services files could make without
// knowing the seed.  The first is the pair of keys of equal hash under
// every seed that the format's version 4 had: its two masks were the seed
// xored with two constants, so the first block's words swapped and xored
// with the constants' difference (and the key's length) met the symmetric
// fold with the same two factors.
struct transformation {
    const char *name;
    size_t shortest; // bytes of key it needs
    std::function<std::string(const std::string &)> apply;
};

const uint64_t old_masks = 0x9e3779b97f4a7c15u ^ 0xbf58476d1ce4e5b9u;

const transformation transformations[] = {
    {"words swapped and xored with the difference of version 4's masks", 16,
     [](const std::string &k) {
         uint64_t d = old_masks ^ k.size();
         return with_words(k, 0, [d](uint64_t &a, uint64_t &b) {
             uint64_t first = a;
             a = b ^ d;
             b = first ^ d;
         });
     }},
    {"words swapped", 16,
     [](const std::string &k) {
         return with_words(k, 0, [](uint64_t &a, uint64_t &b) { std::swap(a, b); });
     }},
    {"words xored with one constant", 16,
     [](const std::string &k) {
         return with_words(k, 0, [](uint64_t &a, uint64_t &b) {
             a ^= old_masks;
             b ^= old_masks;
         });
     }},
    {"top bits of both words flipped", 16,
     [](const std::string &k) {
         return with_words(k, 0, [](uint64_t &a, uint64_t &b) {
             a ^= uint64_t(1) << 63;
             b ^= uint64_t(1) << 63;
         });
     }},
    {"words negated", 16,
     [](const std::string &k) {
         return with_words(k, 0, [](uint64_t &a, uint64_t &b) {
             a = -a;
             b = -b;
         });
     }},
    {"every byte complemented", 1,
     [](const std::string &k) {
         std::string out = k;
         for (char &c : out) c = static_cast<char>(~c);
         return out;
     }},
    {"bytes reversed", 2, [](const std::string &k) { return std::string(k.rbegin(), k.rend()); }},
    {"first two blocks of 16 bytes swapped", 32,
     [](const std::string &k) { return k.substr(16, 16) + k.substr(0, 16) + k.substr(32); }},
};

// Over a thousand random seeds and keys of each length, no transformation
// keeps the hash: a chance equality of two 32-bit hashes has odds of one in
// 4 billion a trial.
TEST(Hash, NoChangeOfAKeyThatNeedsNoSeedKeepsItsHash) {
    std::mt19937_64 random(20270102);
    const size_t lengths[] = {1, 3, 8, 15, 16, 17, 24, 32, 40, 64, 100};
    for (const transformation &t : transformations) {
        for (size_t length : lengths) {
            if (length < t.shortest) continue;
            int kept = 0, trials = 0;
            for (int i = 0; i < 1000; ++i) {
                uint64_t seed = random();
                std::string key(length, '\0');
                for (char &c : key) c = static_cast<char>(random());
                std::string other = t.apply(key);
                if (other == key) continue;
                trials++;
                kept += hash_of(seed, key) == hash_of(seed, other);
            }
            EXPECT_GT(trials, 900) << t.name << ", " << length << " bytes";
            EXPECT_EQ(kept, 0) << t.name << ", " << length << " bytes: kept under " << kept
                               << " of " << trials << " seeds";
        }
    }
}

// The hash is part of the file: a database built on one host is read on
// another, of the other byte order too, so these values are fixed.
TEST(Hash, GivesTheSameValuesOnEveryHost) {
    struct known {
        uint64_t seed;
        std::string key;
        uint32_t hash;
    };
    const known values[] = {
        {0, "", 4238264628u},
        {0, std::string("\x00\x03\x00\x16tcp", 7), 3327966994u},
        {0x0123456789abcdefu, std::string("\x01\x03ssh\x03tcp", 9), 3535036977u},
        {~uint64_t(0), "0123456789abcdef", 4072579939u},
        {42, std::string(100, 'x'), 2509280983u},
    };
    for (const known &v : values)
        EXPECT_EQ(hash_of(v.seed, v.key), v.hash) << testing::PrintToString(v.key);
}

} // namespace
} // namespace servdb::test
