// SPDX-License-Identifier: MIT
// The keyed database as a services source: opened only when it is a sound
// services database and, with the default sources, one whose services file
// has not changed since it was built; otherwise the text file answers.

#include <errno.h>
#include <time.h>

#include "netdb/db/format.h"
#include "netdb/db/freshness.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "netdb/source_db.h"
#include "netdb/state.h"

using servdb::priv;

namespace {

constexpr int64_t second = 1000000000;

// Nanoseconds of the coarse monotonic clock: enough to look once a second,
// and far cheaper to read than the fine one.
int64_t now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * second + ts.tv_nsec;
}

bool source_unchanged(const cdbr &db) {
    servdb::db_marker marker;
    return servdb::cdbr_marker(db, marker) && servdb::source_current(marker.source);
}

// The database cannot serve: it is closed, and why is kept for the caller.
bool give_up_database(servent_state *state, int error) {
    _cdbr_close(&priv(state)->_cdbr);
    priv(state)->_db_error = error;
    return false;
}

} // namespace

extern "C" bool _servent_opendb(servent_state *state, const char *path, int stayopen,
                                int check_source) noexcept {
    cdbr &db = priv(state)->_cdbr;
    if (_cdbr_open(&db, path, stayopen) != 0) return give_up_database(state, errno);
    if (check_source && !source_unchanged(db)) return give_up_database(state, ESTALE);
    priv(state)->_checked = now();
    priv(state)->_db_error = 0;
    state->db = &db;
    state->flags |= SERVENT_DB;
    return true;
}

extern "C" bool _servent_dbstale(servent_state *state) noexcept {
    int64_t t = now();
    if (t - priv(state)->_checked < second) return false;
    priv(state)->_checked = t;
    return !source_unchanged(priv(state)->_cdbr);
}
