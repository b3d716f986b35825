// SPDX-License-Identifier: MIT
// The database reader on hostile files: each input is a whole database file,
// opened mapped and unmapped and probed with the keys of the records laid
// in it, the keys its hash tables point at, and port keys drawn from its
// last bytes.  Every answer is checked against a plain reading of the
// format written here from its description, and the walk that lists a
// database must stay inside the file too.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "netdb/db/format.h"
#include "netdb/db/match.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/db/walk.h"
#include "scratch.h"

namespace servdb::fuzz {
namespace {

using bytes = std::basic_string<unsigned char>;

constexpr size_t max_keys = 96;

struct file_view {
    const unsigned char *data;
    size_t size;

    uint32_t u32(size_t at) const {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
               uint32_t(data[at + 3]) << 24;
    }
    bool holds(uint64_t at, uint64_t length) const { return at + length <= size; }
};

// A services database: its first record is the marker, its tables lie in
// the file and have no more slots in all than it has room for.
bool reference_opens(const file_view &f) {
    if (f.size < _CDBR_HEADSIZE || f.size > UINT32_MAX) return false;
    db_marker marker;
    if (!read_marker_record(f.data + _CDBR_HEADSIZE, uint32_t(f.size - _CDBR_HEADSIZE), marker))
        return false;
    uint64_t total = 0;
    for (size_t t = 0; t < 256; ++t) {
        if (f.u32(8 * t + 4) != 0 && !f.holds(f.u32(8 * t), 8 * uint64_t(f.u32(8 * t + 4))))
            return false;
        total += f.u32(8 * t + 4);
    }
    return 8 * total <= f.size - _CDBR_HEADSIZE;
}

// How far a lookup goes: slots probed, records of the key's hash compared.
constexpr uint32_t max_slots_probed = db_probe_slots_max,
                   max_records_compared = db_probe_records_max;

// The seed of the hash, from the marker of a file that opens.
uint64_t reference_seed(const file_view &f) {
    db_marker marker;
    read_marker_record(f.data + _CDBR_HEADSIZE, uint32_t(f.size - _CDBR_HEADSIZE), marker);
    return marker.seed;
}

// The offset of the value stored under `key`, and its length.
struct found {
    uint64_t at;
    uint32_t length;
    bool operator==(const found &) const = default;
};

std::optional<found> reference_find(const file_view &f, const bytes &key) {
    uint32_t h = db_hash(reference_seed(f), key.data(), uint32_t(key.size()));
    uint32_t table = f.u32(8 * (h % 256)), slots = f.u32(8 * (h % 256) + 4);
    if (slots == 0) return std::nullopt;
    uint32_t compared = 0;
    for (uint32_t i = 0, slot = servdb::db_first_slot(h, slots);
         i < std::min(slots, max_slots_probed); ++i, slot = (slot + 1) % slots) {
        uint64_t s = table + 8 * uint64_t(slot);
        uint32_t pos = f.u32(s + 4);
        if (pos == 0) return std::nullopt;
        if (f.u32(s) != h) continue;
        if (++compared > max_records_compared) return std::nullopt;
        if (pos < _CDBR_HEADSIZE || !f.holds(pos, 8)) return std::nullopt;
        uint32_t klen = f.u32(pos), vlen = f.u32(pos + 4);
        if (!f.holds(pos + 8, uint64_t(klen) + vlen)) return std::nullopt;
        if (klen == key.size() && std::memcmp(f.data + pos + 8, key.data(), klen) == 0)
            return found{pos + 8 + uint64_t(klen), vlen};
    }
    return std::nullopt;
}

bytes record_key(const file_view &f, uint64_t pos) {
    if (pos < _CDBR_HEADSIZE || !f.holds(pos, 8)) return {};
    uint32_t klen = std::min<uint32_t>(f.u32(pos), SERVENT_KEY_MAX + 8);
    if (!f.holds(pos + 8, klen)) return {};
    return bytes(f.data + pos + 8, klen);
}

// Keys worth probing: those of the records laid one after another from
// offset 2048, those the slots point at, and port keys from the last bytes.
std::vector<bytes> probe_keys(const file_view &f) {
    std::vector<bytes> keys;
    for (uint64_t pos = _CDBR_HEADSIZE; keys.size() < max_keys / 3 && f.holds(pos, 8);) {
        keys.push_back(record_key(f, pos));
        pos += 8 + uint64_t(f.u32(pos)) + f.u32(pos + 4);
    }
    for (size_t t = 0; t < 256 && keys.size() < 2 * max_keys / 3; ++t) {
        uint32_t table = f.u32(8 * t), slots = std::min<uint32_t>(f.u32(8 * t + 4), 4);
        for (uint32_t s = 0; s < slots && f.holds(table + 8 * uint64_t(s), 8); ++s)
            keys.push_back(record_key(f, f.u32(table + 8 * s + 4)));
    }
    uint32_t tail = f.size >= 4 ? f.u32(f.size - 4) : 0;
    for (unsigned port : {tail & 0xffff, tail >> 16})
        for (const char *proto : {static_cast<const char *>(nullptr), "tcp", "udp"}) {
            unsigned char key[SERVENT_KEY_MAX];
            uint32_t n = make_port_key(htons(static_cast<uint16_t>(port)), proto, key);
            keys.emplace_back(key, n);
        }
    return keys;
}

std::string describe(const bytes &key) {
    std::string s;
    for (unsigned char c : key) s += std::to_string(c) + ",";
    return "key " + s;
}

void check_find(const file_view &f, cdbr &mapped, cdbr &unmapped, const bytes &key) {
    auto expected = reference_find(f, key);
    // A record larger than the record buffer has no value, kept open or not.
    if (expected && 8 + key.size() + expected->length > _CDBR_RECSIZE) expected.reset();
    const void *mv, *uv;
    uint32_t ml, ul;
    bool m = _cdbr_find(&mapped, key.data(), uint32_t(key.size()), &mv, &ml) == 0;
    bool u = _cdbr_find(&unmapped, key.data(), uint32_t(key.size()), &uv, &ul) == 0;
    if (m != expected.has_value())
        broken("kept-open find disagrees with the format, " + describe(key));
    if (m &&
        !(found{uint64_t(static_cast<const unsigned char *>(mv) - mapped._map), ml} == *expected))
        broken("kept-open find gave another value, " + describe(key));
    if (u != m) broken("one-call find disagrees with kept-open, " + describe(key));
    if (u && (ul != ml || std::memcmp(uv, f.data + expected->at, ul) != 0))
        broken("one-call find gave other bytes, " + describe(key));
}

// Every record the walk visits lies inside the file.
void check_walk(const file_view &f, const cdbr &mapped) {
    struct span {
        const unsigned char *begin, *end;
    } file{f.data, f.data + f.size};
    _cdbr_walk(
        &mapped,
        [](void *context, const void *key, uint32_t keylen, const void *value, uint32_t vlen,
           uint32_t pos) {
            auto *in = static_cast<span *>(context);
            auto *k = static_cast<const unsigned char *>(key);
            auto *v = static_cast<const unsigned char *>(value);
            if (pos < _CDBR_HEADSIZE || k != in->begin + pos + 8 || v != k + keylen ||
                v + vlen > in->end)
                broken("the walk visited a record outside the file");
            return 0;
        },
        &file);
}

// A lookup through the library answers only with an entry of the port and
// protocol asked for, whatever the file holds.
void check_lookup(const std::string &path, const bytes &key, uint32_t flags) {
    db_key k;
    if (!parse_key(key.data(), uint32_t(key.size()), k) || k.kind != db_key_kind::port) return;
    std::string proto(reinterpret_cast<const char *>(k.proto), k.proto_len);
    if (proto.find('\0') != std::string::npos) return;
    int port = htons(static_cast<uint16_t>(k.port));
    servent_state state{};
    state.db_path = path.c_str();
    state.flags = flags;
    servent entry{};
    const char *asked = proto.empty() ? nullptr : proto.c_str();
    servent *got = _getservbyport_r(port, asked, &entry, &state);
    if (got && (got->s_port != port || (asked && std::strcmp(got->s_proto, asked) != 0)))
        broken("a lookup answered with another port or protocol, " + describe(key));
    _endservent_r(&state);
}

// The same for a name key: an entry that has the name and the protocol
// asked for, or none, whatever the file holds; kept open, also when the
// same name is asked again, which decodes an entry checked once with no
// check.
void check_name_lookup(const std::string &path, const bytes &key, uint32_t flags) {
    db_key k;
    if (!parse_key(key.data(), uint32_t(key.size()), k) || k.kind != db_key_kind::name) return;
    std::string name(reinterpret_cast<const char *>(k.name), k.name_len);
    std::string proto(reinterpret_cast<const char *>(k.proto), k.proto_len);
    if (name.find('\0') != std::string::npos || proto.find('\0') != std::string::npos) return;
    servent_state state{};
    state.db_path = path.c_str();
    state.flags = flags;
    const char *asked = proto.empty() ? nullptr : proto.c_str();
    for (int again = 0; again < 2; ++again) {
        servent entry{};
        servent *got = _getservbyname_r(name.c_str(), asked, &entry, &state);
        if (got && (!servent_has_name(*got, name.c_str(), uint32_t(name.size())) ||
                    (asked && std::strcmp(got->s_proto, asked) != 0)))
            broken("a lookup answered with another name or protocol, " + describe(key));
    }
    _endservent_r(&state);
}

} // namespace
} // namespace servdb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace servdb::fuzz;
    static const std::string path = scratch().file("db");
    write_bytes(path, data, size);
    file_view f{data, size};

    cdbr mapped{}, unmapped{};
    bool m = _cdbr_open(&mapped, path.c_str(), 1) == 0;
    bool u = _cdbr_open(&unmapped, path.c_str(), 0) == 0;
    if (m != reference_opens(f) || u != m) broken("open disagrees with the format");
    if (m) {
        // The reference reads the input itself; the reader reads the file.
        std::vector<bytes> keys = probe_keys(f);
        for (const bytes &key : keys) check_find(f, mapped, unmapped, key);
        check_walk(file_view{mapped._map, size}, mapped);
        for (const bytes &key : keys)
            for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
                check_lookup(path, key, flags);
                check_name_lookup(path, key, flags);
            }
    }
    _cdbr_close(&mapped);
    _cdbr_close(&unmapped);
    return 0;
}
