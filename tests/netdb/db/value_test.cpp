// SPDX-License-Identifier: MIT
// The database value of an entry: encoding, decoding and its checks.

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdb/db/format.h"
#include "netdb/db/value.h"
#include "netdb/source_db.h"
#include "support/lookup.h"
#include "support/overlong.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// An entry owning its strings, for building test cases.
struct owned_entry {
    std::string name;
    // Held in host byte order and printed as it stands by line(); encode() turns it into network
    // order for the servent.
    unsigned port;
    std::string proto;
    std::vector<std::string> aliases;

    // Builds a temporary servent that only borrows this object's strings, encodes it into a stack
    // buffer and returns a copy of the bytes written. A refused entry has length 0 and so gives an
    // empty vector, which is what the limit tests look for.
    std::vector<unsigned char> encode() const {
        std::vector<char *> alias_ptrs;
        for (const std::string &a : aliases) alias_ptrs.push_back(const_cast<char *>(a.c_str()));
        // The alias list of a servent ends at a null pointer, so even an entry without aliases
        // needs this one element.
        alias_ptrs.push_back(nullptr);
        servent entry{const_cast<char *>(name.c_str()), alias_ptrs.data(),
                      htons(static_cast<uint16_t>(port)), const_cast<char *>(proto.c_str())};
        unsigned char value[SERVENT_VALUE_MAX];
        uint32_t length = encode_servent(entry, value);
        return {value, value + length};
    }
    // Spells the entry in the form entry_line() gives a decoded one, so a round trip can be
    // checked by comparing two strings.
    std::string line() const {
        std::string l = name + " " + std::to_string(port) + "/" + proto;
        for (const std::string &a : aliases) l += " " + a;
        return l;
    }
};

// Parses the value and renders the result as a line; a refused value comes out as "-". The state
// is static, so every call in the program parses into the same one, and the result is turned into
// a string of its own before the next call.
std::string decode(const std::vector<unsigned char> &value) {
    static servent_state state{};
    servent entry{};
    return entry_line(
        _servent_parsedb(&state, &entry, value.data(), static_cast<uint32_t>(value.size())));
}

// Entries at the edges of what can be encoded: ports 0 and 65535, names, protocols and aliases of
// the greatest length, the greatest number of aliases, and bytes outside printable ASCII. Port 258
// is 0x0102, so swapped bytes would show as 513.
std::vector<owned_entry> round_trip_cases() {
    std::vector<std::string> many;
    for (int i = 0; i < SERVENT_ALIASES_MAX; ++i) many.push_back(std::string(20, 'a' + i % 26));
    return {
        {"http", 80, "tcp", {"www", "www-http"}},
        {"z", 0, "p", {}},
        {"top", 65535, "sctp", {"t"}},
        {std::string(SERVENT_NAME_MAX, 'n'), 258, std::string(SERVENT_NAME_MAX, 'p'), many},
        {"long-alias", 7, "tcp", {std::string(SERVENT_NAME_MAX, 'a')}},
        {"odd\x01\xff bytes", 1234, "u\x7f", {"\r", "#"}},
    };
}

TEST(ServentRecord, EveryEntrySurvivesTheRoundTrip) {
    for (const owned_entry &e : round_trip_cases()) {
        std::vector<unsigned char> value = e.encode();
        ASSERT_FALSE(value.empty()) << e.line();
        EXPECT_LE(value.size(), size_t{SERVENT_VALUE_MAX});
        EXPECT_EQ(decode(value), e.line());
    }
}

TEST(ServentRecord, ValueStartsWithThePrefixTheLookupChecks) {
    // Port 0x1f90 is stored high byte first, then the protocol's length, its bytes and a NUL.
    std::vector<unsigned char> value = owned_entry{"http", 0x1f90, "tcp", {}}.encode();
    const unsigned char prefix[] = {0x1f, 0x90, 3, 't', 'c', 'p', 0};
    ASSERT_GE(value.size(), sizeof prefix);
    EXPECT_TRUE(std::equal(prefix, prefix + sizeof prefix, value.begin()));
}

TEST(ServentRecord, EntriesBeyondTheLimitsAreNotEncoded) {
    std::vector<std::string> too_many(SERVENT_ALIASES_MAX + 1, "a");
    // Each entry breaks a single limit and is otherwise acceptable, so a refusal can be put down
    // to that limit.
    const owned_entry refused[] = {
        {"", 1, "tcp", {}},        {std::string(SERVENT_NAME_MAX + 1, 'n'), 1, "tcp", {}},
        {"n", 1, "", {}},          {"n", 1, std::string(SERVENT_NAME_MAX + 1, 'p'), {}},
        {"n", 1, "tcp", {""}},     {"n", 1, "tcp", {std::string(SERVENT_NAME_MAX + 1, 'a')}},
        {"n", 1, "tcp", too_many},
    };
    for (const owned_entry &e : refused) EXPECT_TRUE(e.encode().empty()) << e.line();
}

TEST(ServentRecord, AnyTruncationIsRefused) {
    for (const owned_entry &e : round_trip_cases()) {
        std::vector<unsigned char> value = e.encode();
        // Starts at the empty value and stops one byte short of the whole, which is the one length
        // that must decode.
        for (size_t size = 0; size < value.size(); ++size)
            ASSERT_EQ(decode({value.begin(), value.begin() + static_cast<ptrdiff_t>(size)}), "-")
                << e.line() << " cut to " << size;
    }
}

TEST(ServentRecord, AnyChangedByteIsRefused) {
    for (const owned_entry &e : round_trip_cases()) {
        std::vector<unsigned char> value = e.encode();
        for (size_t at = 0; at < value.size(); ++at)
            for (unsigned char mask : {0x01, 0x80, 0xff, 0x5a}) {
                // A fresh copy for each mask keeps the damage to one byte. No mask is zero, so the
                // XOR always changes it; the loop reaches the checksum's own bytes too.
                std::vector<unsigned char> bad = value;
                bad[at] ^= mask;
                ASSERT_EQ(decode(bad), "-") << e.line() << " byte " << at;
            }
    }
}

// Values with a valid checksum but an inconsistent layout, as another
// writer might store them.
TEST(ServentRecord, InconsistentLayoutsAreRefused) {
    // Appends the checksum of the body, low byte first: a sum of 0x01020304 adds 4, 3, 2, 1. It is
    // computed before the first push, so it covers the body alone.
    auto sealed = [](std::vector<unsigned char> body) {
        uint32_t sum = servent_checksum(body.data(), static_cast<uint32_t>(body.size()));
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<unsigned char>(sum >> (8 * i)));
        return body;
    };
    const unsigned char too_many = SERVENT_ALIASES_MAX + 1;
    // Bytes 0 and 1 are the port, 2 the protocol's length, 3 to 5 "tcp", 6 its NUL, 7 the alias
    // count, and 8 and 9 the name's offset, low byte first. The name therefore starts at 10; each
    // alias adds a two-byte offset, which moves it to 12 for one alias.
    std::vector<unsigned char> long_name = {0, 80, 3, 't', 'c', 'p', 0, 0, 10, 0};
    long_name.insert(long_name.end(), SERVENT_NAME_MAX + 1, 'n');
    long_name.push_back(0);
    const std::vector<unsigned char> bodies[] = {
        {0, 80, 3, 't', 'c', 'p', 0, 0, 10, 0, 'h', 0},                // well-formed, as a control
        {0, 80, 3, 't', 'c', 'p', 0, 0, 10, 0, 'h', 0, 0},             // trailing byte
        {0, 80, 3, 't', 'c', 'p', 1, 0, 10, 0, 'h', 0},                // no NUL after the protocol
        {0, 80, 3, 't', 0, 'p', 0, 0, 10, 0, 'h', 0},                  // NUL inside the protocol
        {0, 80, 0, 0, 0, 7, 0, 'h', 0},                                // empty protocol
        {0, 80, 3, 't', 'c', 'p', 0, 0, 11, 0, 'h', 0},                // name placed past its start
        {0, 80, 3, 't', 'c', 'p', 0, 0, 8, 0, 'h', 0},                 // name placed on the offsets
        {0, 80, 3, 't', 'c', 'p', 0, 0, 10, 0, 0},                     // empty name
        {0, 80, 3, 't', 'c', 'p', 0, 0, 10, 0, 'h'},                   // name without its NUL
        long_name,                                                     // name over SERVENT_NAME_MAX
        {0, 80, 3, 't', 'c', 'p', 0, 1, 12, 0, 14, 0, 'h', 0},         // alias missing
        {0, 80, 3, 't', 'c', 'p', 0, 1, 12, 0, 14, 0, 'h', 0, 'a'},    // alias cut short
        {0, 80, 3, 't', 'c', 'p', 0, 1, 12, 0, 15, 0, 'h', 0, 'a', 0}, // alias misplaced
        {0, 80, 3, 't', 'c', 'p', 0, 1, 12, 0, 14, 0, 'h', 0, 'a', 0, 0}, // empty alias after it
        {0, 80, 3, 't', 'c', 'p', 0, 4, 10, 0},                           // offsets past the end
        {0, 80, 3, 't', 'c', 'p', 0, too_many, 10, 0, 'h', 0},
    };
    // The control must decode: it shows that sealed() makes a checksum the decoder accepts, so the
    // refusals below come from the layout.
    EXPECT_EQ(decode(sealed(bodies[0])), "h 80/tcp");
    for (size_t i = 1; i < std::size(bodies); ++i) EXPECT_EQ(decode(sealed(bodies[i])), "-") << i;
}

TEST(ServentRecord, OversizedValueIsRefused) {
    std::vector<unsigned char> value = owned_entry{"http", 80, "tcp", {}}.encode();
    value.resize(SERVENT_VALUE_MAX + 1);
    EXPECT_EQ(decode(value), "-");
}

// One rule for a value over SERVENT_VALUE_MAX whose checksum holds: it is
// damage, whoever reads it.  The decoders refuse it; a lookup that meets
// it, one call or kept open, finds nothing; a listing stops there.
TEST(ServentRecord, AnOverlongValueIsRefusedByEveryReader) {
    std::string overlong = overlong_value(4444);
    ASSERT_GT(overlong.size(), size_t{SERVENT_VALUE_MAX});
    EXPECT_EQ(decode({overlong.begin(), overlong.end()}), "-");
    servent entry;
    char buf[8192];
    EXPECT_EQ(copy_servent(overlong.data(), uint32_t(overlong.size()), entry, buf, sizeof buf),
              servent_copy::damaged);

    TempDir dir;
    std::string db = dir.file("db");
    write_overlong_db(db);
    // Each round takes a new state, so the kept-open lookups inherit nothing from the one-call
    // ones.
    for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = flags;
        // The sound entry is still found, so the misses that follow are not due to an unreadable
        // database.
        EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp") << flags;
        EXPECT_EQ(lookup(state, 4444, "tcp"), "-") << flags;
        EXPECT_EQ(lookup(state, 4444, nullptr), "-") << flags;
        EXPECT_EQ(lookup_name(state, "long", nullptr), "-") << flags;
        _endservent_r(&state);
        EXPECT_EQ(enumerated(db.c_str(), nullptr, int(flags)),
                  std::vector<std::string>{"ssh 22/tcp"});
    }
}

TEST(ServentRecord, PortKeys) {
    unsigned char key[SERVENT_KEY_MAX];
    ASSERT_EQ(make_port_key(htons(0x1f90), "tcp", key), 7u);
    // The key is a zero byte, the protocol's length, the port high byte first, then the protocol
    // without a NUL: 4 + 3 = 7 bytes. The explicit length is needed because the literal begins
    // with a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 7), std::string("\0\3\x1f\x90tcp", 7));
    ASSERT_EQ(make_port_key(htons(22), nullptr, key), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), std::string("\0\0\0\x16", 4));
    // An empty protocol is refused with length 0, unlike a null one, which gives the four-byte key
    // for any protocol.
    EXPECT_EQ(make_port_key(htons(22), "", key), 0u);
    EXPECT_EQ(make_port_key(htons(22), std::string(256, 'p').c_str(), key), 0u);
    // The length has one byte in the key, so 255 is the longest protocol: 4 + 255 = 259 bytes,
    // which SERVENT_KEY_MAX has to hold.
    EXPECT_EQ(make_port_key(htons(22), std::string(255, 'p').c_str(), key), 259u);
}

} // namespace
} // namespace servdb::test
