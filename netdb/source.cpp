// SPDX-License-Identifier: MIT
// Opening and closing the services source that a servent_state names.

#include <errno.h>
#include <sys/stat.h>

#include "netdb/db/reader.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/sources.h"
#include "netdb/state.h"
#include "netdb/text/cursor.h"
#include "netdb/weak_alias.h"

using servdb::priv;

namespace {

bool open_text(servent_state *state, const char *path) {
    if (!servdb::open_text_file(priv(state)->_text, path)) return false;
    state->flags |= SERVENT_TEXTFILE;
    return true;
}

// Whether the open text file is still the one its path names.  Editors and
// package managers replace the file by renaming a new one over it: then the
// new one is opened, as for a first lookup.  When it is, its version now is
// the one a listing from its start must end in (text_unchanged).
bool still_named(servent_state *state) {
    const char *path = servdb::paths_read(*state).file;
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    servdb::file_id now = servdb::file_id_of(st);
    if (!servdb::same_file(now, priv(state)->_text._text_id)) return false;
    priv(state)->_text._text_id = now;
    return true;
}

// The caller's stayopen becomes the keep-open bit, which lookups pass back
// in, so setservent_r(1, state) keeps the source open for the lookups and
// the enumeration that follow until endservent_r.
void set_keepopen(servent_state *state, int stayopen) {
    if (stayopen)
        state->flags |= SERVENT_KEEPOPEN;
    else
        state->flags &= ~SERVENT_KEEPOPEN;
}

// Whether the database the state has open serves the call as it is.  A
// database opened for one call is read by positioned reads; one to be kept
// open is worth its page cache.  One that a read found changed in place
// answers nothing more: it is opened again, as it is now.  With the default
// sources, a kept database whose services file has changed gives way to the
// file.
bool database_serves(servent_state *state, int stayopen, bool defaults) {
    const cdbr &db = priv(state)->_cdbr;
    return servdb::same_paths(state) && !(stayopen && !db._kept) && !servdb::cdbr_changed(db) &&
           !(defaults && _servent_dbstale(state));
}

// The rest of _setservent_r, out of line so that a lookup in a database
// kept open, which calls it each time, saves no registers for it.
[[gnu::noinline]] int open_or_rewind(int stayopen, servent_state *state, bool defaults) {
    if (state->flags & SERVENT_DB) _servent_close(state);
    if (state->flags & SERVENT_TEXTFILE) {
        // A kept-open text file is read again from its start, so that every
        // lookup sees the whole file as it is now.
        if (servdb::same_paths(state) && still_named(state)) {
            servdb::rewind_text(priv(state)->_text);
            return 0;
        }
        _servent_close(state);
    }
    priv(state)->_opened_db = state->db_path;
    priv(state)->_opened_file = state->file_path;
    servdb::source_paths paths = servdb::paths_read(*state);
    if (paths.db != nullptr && _servent_opendb(state, paths.db, stayopen, defaults)) return 0;
    if (paths.file != nullptr && open_text(state, paths.file)) return 0;
    errno = paths.file != nullptr ? priv(state)->_text._error : priv(state)->_db_error;
    return -1;
}

} // namespace

extern "C" int _setservent_r(int stayopen, servent_state *state) noexcept {
    // A source opened leaves errno as it was, whatever failed on the way to
    // it (a database that could not be opened, a stat of a services file
    // gone): the end of a listing is told from one cut short by errno alone.
    int saved = errno;
    set_keepopen(state, stayopen);
    priv(state)->_next = 0;
    bool defaults = state->db_path == nullptr && state->file_path == nullptr;
    if ((state->flags & SERVENT_DB) && database_serves(state, stayopen, defaults)) return 0;
    if (open_or_rewind(stayopen, state, defaults) != 0) return -1;
    errno = saved;
    return 0;
}

extern "C" void _servent_close(servent_state *state) noexcept {
    if (state->flags & SERVENT_DB) _cdbr_close(&priv(state)->_cdbr);
    if (state->flags & SERVENT_TEXTFILE) servdb::close_text(priv(state)->_text);
    state->db = nullptr;
    priv(state)->_next = 0;
    state->flags &= ~(SERVENT_DB | SERVENT_TEXTFILE);
}

extern "C" int _servent_read_error(const servent_state *state) noexcept {
    return (state->flags & SERVENT_TEXTFILE) ? priv(state)->_text._error : 0;
}

extern "C" int plain_setservent_r(int stayopen, servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(setservent_r, _setservent_r);
