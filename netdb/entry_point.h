// SPDX-License-Identifier: MIT
// What the entry points of the lookups by port and by name do around their
// search: open the state's source, search it, close it unless it is kept
// open, and leave errno saying why no entry came when the source could not
// be opened or read, or was found damaged, and as it was otherwise.
#pragma once

#include <errno.h>

#include "netdb/db/freshness.h"
#include "netdb/db/reader.h"
#include "netdb/source.h"
#include "netdb/state.h"
#include "servdb.h"

namespace servdb {

// Whether the state keeps open a database that serves this lookup as it
// is, which is what _setservent_r would find before it returned at once: a
// database opened to be kept, for the paths the state still names, that
// no read has found changed, and, with the default sources, whose services
// file was found unchanged less than a second ago.  Most lookups of a program that keeps its
// database open take this path, and need nothing else of _setservent_r.
inline bool kept_database_serves(const servent_state *state) {
    constexpr uint32_t kept = SERVENT_KEEPOPEN | SERVENT_DB;
    if ((state->flags & kept) != kept) return false;
    const cdbr &db = priv(state)->_cdbr;
    if (!db._kept || !same_paths(state) || cdbr_changed(db)) return false;
    bool defaults = state->db_path == nullptr && state->file_path == nullptr;
    return !defaults || check_clock() < priv(state)->_recheck_at;
}

// `search(state)` looks the entry up in the source that _setservent_r has
// opened, if any; its result is the lookup's.
template <typename Search> inline servent *look_up(servent_state *state, Search search) {
    int saved = errno;
    int error = _setservent_r(static_cast<int>(state->flags & SERVENT_KEEPOPEN), state) ? errno : 0;
    errno = 0;
    servent *result = search(state);
    // The source module tells damage by EBADMSG, and a failed read of the
    // text file by the state.
    int met = errno;
    if (result == nullptr && error == 0) error = met == EBADMSG ? met : _servent_read_error(state);
    if (!(state->flags & SERVENT_KEEPOPEN)) _servent_close(state);
    errno = error != 0 ? error : saved; // a miss, or an answer, leaves it as it was
    return result;
}

// The same, but that a state whose kept database serves the lookup as it
// is searches it at once, with nothing of _setservent_r but what it would
// do then.  The lookups by name take this path; the lookup by port calls
// _setservent_r at every call, as its callers rely on.
template <typename Search> inline servent *look_up_kept(servent_state *state, Search search) {
    if (!kept_database_serves(state)) return look_up(state, search);
    // As _setservent_r does: a lookup ends any enumeration under way.
    priv(state)->_next = 0;
    int saved = errno;
    errno = 0;
    servent *result = search(state);
    // Damage is told by EBADMSG; the database is the only source open.
    if (result != nullptr || errno != EBADMSG) errno = saved;
    return result;
}

} // namespace servdb
