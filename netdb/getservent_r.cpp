// SPDX-License-Identifier: MIT
// getservent_r: every entry of the services source in file order, repeats
// included.  The private record's _next (netdb/state.h) is the number of the
// entry that comes next, plus one; 0 means no enumeration is under way, so
// the next call starts one.  _setservent_r resets it: a lookup, which opens the source through it,
// ends an enumeration, and the next getservent_r starts over.

#include <errno.h>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/scan.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/source_text.h"
#include "netdb/state.h"
#include "netdb/weak_alias.h"
#include "servdb.h"

using servdb::priv;

namespace {

// The database holds the i-th entry of the file under order key i, for
// each i below the count its marker gives.  Null at the end, with `*error`
// left 0, or where an entry that the count promises is missing or damaged,
// with `*error` EBADMSG.
servent *next_keyed(servent_state *state, servent *entry, int *error) {
    servdb::db_marker marker;
    uint32_t index = priv(state)->_next - 1;
    if (!servdb::cdbr_marker(*state->db, marker)) {
        *error = EBADMSG;
        return nullptr;
    }
    if (index >= marker.entries) return nullptr;
    unsigned char key[servdb::order_key_size];
    servdb::make_order_key(index, key);
    const void *value;
    uint32_t length;
    servent *found = nullptr;
    // An order key refers to the record that holds the entry, but for an
    // entry that repeats the port and protocol of an earlier one.
    if (servdb::find_entry(state->db, key, sizeof key, &value, &length) == servdb::cdbr_found)
        found = _servent_parsedb(state, entry, value, length);
    if (found == nullptr) *error = EBADMSG;
    return found;
}

// Null at the end of the file, with `*error` left 0, or where reading it
// failed, with `*error` the errno of the failure: ESTALE for a file changed
// in place since the listing began, whose lines may be of two versions (as
// a lookup's scan tells them, _servent_one_version).
servent *next_in_text(servent_state *state, servent *entry, int *error) {
    servent *found =
        servdb::scan_text(state, entry, _servent_getline, [](const servent &) { return true; });
    if (found != nullptr) return found;
    *error = _servent_one_version(state) ? _servent_read_error(state) : ESTALE;
    return nullptr;
}

servent *next_entry(servent_state *state, servent *entry, int *error) {
    if (state->flags & SERVENT_DB) return next_keyed(state, entry, error);
    if (state->flags & SERVENT_TEXTFILE) return next_in_text(state, entry, error);
    return nullptr;
}

} // namespace

extern "C" servent *_getservent_r(servent *entry, servent_state *state) noexcept {
    if (priv(state)->_next == 0) {
        _setservent_r(static_cast<int>(state->flags & SERVENT_KEEPOPEN), state);
        priv(state)->_next = 1;
    }
    int error = 0;
    servent *result = next_entry(state, entry, &error);
    if (result != nullptr) {
        ++priv(state)->_next;
        return result;
    }
    // The end, or a listing cut short: the next call starts over, and a
    // source not kept open is released now rather than by endservent_r.
    // errno tells the two apart, so it is set last.
    priv(state)->_next = 0;
    if (!(state->flags & SERVENT_KEEPOPEN)) _servent_close(state);
    if (error != 0) errno = error;
    return nullptr;
}

extern "C" servent *plain_getservent_r(servent *entry, servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(getservent_r, _getservent_r);
