// SPDX-License-Identifier: MIT
// getservbyname_r: the first entry, in file order, with a given official name
// or alias, optionally for one protocol, from whichever form of the services
// source the state has open.

#include <string.h>

#include "netdb/db/cached.h"
#include "netdb/db/format.h"
#include "netdb/db/marks.h"
#include "netdb/db/match.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/entry_point.h"
#include "netdb/scan.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/state.h"
#include "netdb/weak_alias.h"
#include "servdb.h"

namespace {

bool matches(const servent &entry, const char *name, uint32_t length, const char *proto) {
    return (proto == nullptr || strcmp(entry.s_proto, proto) == 0) &&
           servdb::servent_has_name(entry, name, length);
}

// Whether the value of a lookup's answer may be pointed into: it lies in
// the page cache of a database that stays open after the call, whose bytes
// stay as they are until a call closes it (as _servent_parsedb decides).
bool kept_in_cache(const servent_state *state, const void *value, uint32_t length) {
    return (state->flags & SERVENT_KEEPOPEN) && servdb::cdbr_in_cache(*state->db, value, length);
}

// The name key holds the first matching entry; the entry decoded from it is
// checked against the query all the same, as a damaged file could hold
// another entry there: once for a record in the page cache, whose bytes,
// and the entry they lead to, do not change while it is open (marks.h).
// A record is marked only once its entry's value, in the cache too, has
// been checked whole: then a later lookup of a state that keeps the
// database open decodes it with no check at all.
servent *find_keyed(servent_state *state, servent *entry, const unsigned char *key,
                    uint32_t keylen) {
    const void *value, *record;
    uint32_t length;
    // A name key refers to the record that holds the entry.
    int found = servdb::find_entry(state->db, key, keylen, &value, &length, &record);
    if (found != servdb::cdbr_found)
        return found == servdb::cdbr_damaged ? servdb::damaged_entry() : nullptr;
    bool cached = record != nullptr && kept_in_cache(state, value, length);
    if (cached && servdb::cdbr_answered(*state->db, record))
        return servdb::decode_verified(servdb::priv(state)->_text._aliases, *entry,
                                       static_cast<unsigned char *>(const_cast<void *>(value)));
    servent *decoded = _servent_parsedb(state, entry, value, length);
    if (decoded == nullptr) return nullptr;
    if (!servdb::servent_answers_key(*decoded, key, keylen)) return servdb::damaged_entry();
    if (cached && servdb::cdbr_checked(*state->db, value))
        servdb::cdbr_mark_answered(*state->db, record);
    return decoded;
}

servent *find_in_text(servent_state *state, servent *entry, const char *name, const char *proto) {
    auto length = static_cast<uint32_t>(strlen(name));
    auto lines_with_name = [&](servent_state *s) { return _servent_getline_with(s, name, length); };
    return servdb::look_in_text(state, entry, lines_with_name, [&](const servent &line) {
        return matches(line, name, length, proto);
    });
}

// No entry has an empty name or protocol, or one longer than a key holds
// (make_name_key refuses them): both sources answer them alike, unread.
servent *find_by_name(servent_state *state, servent *entry, const char *name, const char *proto) {
    uint32_t flags = state->flags;
    unsigned char key[servdb::name_key_max];
    uint32_t keylen = servdb::make_name_key(name, proto, key);
    if (keylen == 0) return nullptr;
    if (flags & SERVENT_DB) return find_keyed(state, entry, key, keylen);
    if (flags & SERVENT_TEXTFILE) return find_in_text(state, entry, name, proto);
    return nullptr;
}

} // namespace

extern "C" servent *_getservbyname_r(const char *name, const char *proto, servent *entry,
                                     servent_state *state) noexcept {
    return servdb::look_up_kept(
        state, [&](servent_state *s) { return find_by_name(s, entry, name, proto); });
}

extern "C" servent *plain_getservbyname_r(const char *name, const char *proto, servent *entry,
                                          servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(getservbyname_r, _getservbyname_r);
