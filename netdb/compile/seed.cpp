// SPDX-License-Identifier: MIT
// SipHash-2-4 (Aumasson and Bernstein, 2012), taken a byte at a time: the
// message is the values of a services file's entries, a few dozen bytes
// each, hashed once per build.
#include "netdb/compile/seed.h"

#include <bit>

namespace servdb {
namespace {

void sip_round(uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13) ^ v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17) ^ v[2];
    v[2] = std::rotl(v[2], 32);
}

} // namespace

entry_digest::entry_digest(const uint64_t (&key)[2])
    : v_{key[0] ^ 0x736f6d6570736575u, key[1] ^ 0x646f72616e646f6du, key[0] ^ 0x6c7967656e657261u,
         key[1] ^ 0x7465646279746573u} {}

void entry_digest::compress(uint64_t block) {
    v_[3] ^= block;
    sip_round(v_);
    sip_round(v_);
    v_[0] ^= block;
}

void entry_digest::add(const unsigned char *bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        // Bytes go into the block least significant first, on every host.
        pending_ |= uint64_t(bytes[i]) << 8 * (length_ % 8);
        if (++length_ % 8 == 0) {
            compress(pending_);
            pending_ = 0;
        }
    }
}

uint64_t entry_digest::value() const {
    entry_digest last = *this;
    last.compress(last.pending_ | length_ << 56);
    last.v_[2] ^= 0xff;
    for (int i = 0; i < 4; ++i) sip_round(last.v_);
    return last.v_[0] ^ last.v_[1] ^ last.v_[2] ^ last.v_[3];
}

} // namespace servdb
