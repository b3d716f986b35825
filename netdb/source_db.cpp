// SPDX-License-Identifier: MIT
// The keyed database as a services source: opened only when it is a sound
// services database and, with the default sources, one whose services file
// has not changed since it was built; otherwise the text file answers.
// And the decoding of a value found in it into the state's entry.

#include <atomic>
#include <errno.h>
#include <string.h>

#include "netdb/db/cached.h"
#include "netdb/db/format.h"
#include "netdb/db/freshness.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/source_db.h"
#include "netdb/state.h"

using servdb::priv;

namespace {

constexpr int64_t second = 1000000000;

bool source_unchanged(const cdbr &db) {
    servdb::db_marker marker;
    return servdb::cdbr_marker(db, marker) && servdb::source_current(marker.source);
}

// The process's last look at the services file of a database, kept for a
// second: a caller that makes one lookup per call with a new state each
// time, as most do, then pays for a stat of the services file once a second
// rather than at each call.  Keyed by the database file's identity, so that
// a verdict is never taken for another database.  Guarded by a claim that
// no lookup waits for (identity.h): one that finds it held looks itself.
// The claim word is written by try_claim and unclaim alone.
struct shared_verdict {
    uint32_t claim;
    uint32_t known;
    servdb::file_id db;
    int64_t due; // check_clock() from which the verdict is too old
    bool current;
};
constinit shared_verdict last_verdict{};

struct verdict {
    bool current;
    int64_t due;
};

// Looks at the services file of `db` now, as of `began`, and keeps what it
// saw for the process.
verdict look(const cdbr &db, int64_t began) {
    verdict v{source_unchanged(db), servdb::next_check(began, second)};
    std::atomic_ref<uint32_t> claim(last_verdict.claim);
    if (servdb::try_claim(claim, servdb::claim_mark())) {
        // Field by field: a store of the whole record would write the claim
        // word too, which other threads compare and swap meanwhile, and
        // could free it before the rest is written.
        SERVDB_ASSERT_CLAIMED(claim);
        last_verdict.db = servdb::cdbr_file(db);
        last_verdict.due = v.due;
        last_verdict.current = v.current;
        last_verdict.known = 1;
        servdb::unclaim(claim);
    }
    return v;
}

// Whether the services file of `db` is unchanged: as this process saw it
// less than a second ago for the same database file, or as it is now.
verdict look_lately(const cdbr &db) {
    int64_t t = servdb::check_clock();
    std::atomic_ref<uint32_t> claim(last_verdict.claim);
    if (servdb::try_claim(claim, servdb::claim_mark())) {
        bool fresh =
            last_verdict.known && t < last_verdict.due && last_verdict.db == servdb::cdbr_file(db);
        verdict v{last_verdict.current, last_verdict.due};
        servdb::unclaim(claim);
        if (fresh) return v;
    }
    return look(db, t);
}

// The database cannot serve: it is closed, and why is kept for the caller.
bool give_up_database(servent_state *state, int error) {
    _cdbr_close(&priv(state)->_cdbr);
    priv(state)->_db_error = error;
    return false;
}

// A value outside a kept-open cache, or one an enumeration returns: decoded
// in the state's buffer.  Kept out of line, so that the kept-open lookup's
// path through _servent_parsedb saves no registers.
[[gnu::noinline]] servent *decode_copy(servent_state *state, servent *entry, const void *value,
                                       uint32_t length) {
    servdb::text_cursor &text = priv(state)->_text;
    return servdb::decode_checked(text._aliases, *entry, memcpy(text._buf, value, length), length);
}

servent *decoded(servent *entry) {
    return entry != nullptr ? entry : servdb::damaged_entry();
}

// Whether the value lies in the page cache of the state's kept-open
// database, whose bytes stay as they are until the database is closed.
bool in_cache(const servent_state *state, const void *value, uint32_t length) {
    return state->db != nullptr && servdb::cdbr_in_cache(*state->db, value, length);
}

} // namespace

// A value that is not an entry, or a key that leads to none, is damage.
[[gnu::cold, gnu::noinline]] servent *servdb::damaged_entry() noexcept {
    errno = EBADMSG;
    return nullptr;
}

extern "C" bool _servent_opendb(servent_state *state, const char *path, int stayopen,
                                int check_source) noexcept {
    cdbr &db = priv(state)->_cdbr;
    if (_cdbr_open(&db, path, stayopen) != 0) return give_up_database(state, errno);
    if (check_source) {
        // A state kept open looks again when the verdict it opened on is a
        // second old.
        verdict v = look_lately(db);
        if (!v.current) return give_up_database(state, ESTALE);
        priv(state)->_recheck_at = v.due;
    }
    priv(state)->_db_error = 0;
    state->db = &db;
    state->flags |= SERVENT_DB;
    return true;
}

extern "C" bool _servent_dbstale(servent_state *state) noexcept {
    int64_t t = servdb::check_clock();
    if (t < priv(state)->_recheck_at) return false;
    verdict v = look(priv(state)->_cdbr, t);
    priv(state)->_recheck_at = v.due;
    return !v.current;
}

extern "C" servent *_servent_parsedb(servent_state *state, servent *entry, const void *value,
                                     uint32_t length) noexcept {
    using namespace servdb;
    if (length < smallest_value || length > SERVENT_VALUE_MAX) return servdb::damaged_entry();
    // A lookup's strings need only last until the next call with the state,
    // and a kept-open database is closed only by a call (endservent_r, or a
    // lookup whose keep-open bit is clear): they can point into its cache.
    // The strings of an enumeration's last entry outlive endservent_r, so
    // they are copied.
    if ((state->flags & SERVENT_KEEPOPEN) && priv(state)->_next == 0 &&
        in_cache(state, value, length))
        return decoded(
            decode_in_cache(*state->db, priv(state)->_text._aliases, *entry, value, length));
    return decoded(decode_copy(state, entry, value, length));
}
