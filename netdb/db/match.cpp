// SPDX-License-Identifier: MIT
// Matching an entry against a name and against the key it was found under.
#include "netdb/db/match.h"

#include <arpa/inet.h>
#include <string.h>

#include "netdb/db/format.h"

namespace servdb {
namespace {

// Whether the NUL-terminated `s` is the `length` bytes at `bytes`, which
// hold no NUL: strncmp stops at the end of a shorter `s`.
bool same_string(const char *s, const unsigned char *bytes, uint32_t length) {
    return strncmp(s, reinterpret_cast<const char *>(bytes), length) == 0 && s[length] == '\0';
}

} // namespace

bool servent_has_name(const servent &entry, const char *name, uint32_t length) noexcept {
    auto *bytes = reinterpret_cast<const unsigned char *>(name);
    if (same_string(entry.s_name, bytes, length)) return true;
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias)
        if (same_string(*alias, bytes, length)) return true;
    return false;
}

bool servent_answers_key(const servent &entry, const unsigned char *key, uint32_t keylen) noexcept {
    db_key k;
    if (!parse_key(key, keylen, k)) return false;
    bool proto = k.proto_len == 0 || same_string(entry.s_proto, k.proto, k.proto_len);
    switch (k.kind) {
    case db_key_kind::port:
        return proto && uint16_t(entry.s_port) == htons(uint16_t(k.port));
    case db_key_kind::name:
        return proto && servent_has_name(entry, reinterpret_cast<const char *>(k.name), k.name_len);
    case db_key_kind::order:
        return true;
    case db_key_kind::marker:
        break;
    }
    return false;
}

} // namespace servdb
