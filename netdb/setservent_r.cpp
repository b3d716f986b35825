// Opening and closing the services source that a servent_state names.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cdbr.h"
#include "servent_source.h"
#include "weak_alias.h"

namespace {

void reset_text(servent_state *state) {
    state->_pos = state->_end = 0;
    state->_line = state->_len = 0;
    state->_lineno = 0;
    state->_toolong = 0;
    state->_eof = 0;
    state->_error = 0;
}

bool open_text(servent_state *state, const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state->_error = errno;
        return false;
    }
    state->_fd = fd;
    reset_text(state);
    state->flags |= SERVENT_TEXTFILE;
    return true;
}

// A kept-open text file is read again from its start, so that every lookup
// sees the whole file as it is now.
void rewind_text(servent_state *state) {
    reset_text(state);
    if (lseek(state->_fd, 0, SEEK_SET) < 0) {
        state->_error = errno;
        state->_eof = 1; // a stream that cannot be read again has no whole file to offer
    }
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

} // namespace

extern "C" int _setservent_r(int stayopen, servent_state *state) noexcept {
    set_keepopen(state, stayopen);
    state->_next = 0;
    const char *db_path = state->db_path;
    const char *file_path = state->file_path;
    bool defaults = db_path == nullptr && file_path == nullptr;
    // A database opened for one call is read by positioned reads; one to be
    // kept open is worth its private copy.  With the default sources, a kept
    // database whose services file has changed gives way to the file.
    if ((state->flags & SERVENT_DB) &&
        ((stayopen && state->_cdbr._map == nullptr) || (defaults && _servent_dbstale(state))))
        _servent_close(state);
    if (state->flags & SERVENT_DB) return 0;
    if (state->flags & SERVENT_TEXTFILE) {
        rewind_text(state);
        return 0;
    }
    if (defaults) {
        db_path = SERVDB_DB_PATH;
        file_path = SERVDB_FILE_PATH;
    }
    if (db_path != nullptr && _servent_opendb(state, db_path, stayopen, defaults)) return 0;
    if (file_path != nullptr && open_text(state, file_path)) return 0;
    return -1;
}

extern "C" void _servent_close(servent_state *state) noexcept {
    if (state->flags & SERVENT_DB) _cdbr_close(&state->_cdbr);
    if (state->flags & SERVENT_TEXTFILE) close(state->_fd);
    state->db = nullptr;
    state->_next = 0;
    state->flags &= ~(SERVENT_DB | SERVENT_TEXTFILE);
}

extern "C" int plain_setservent_r(int stayopen, servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(setservent_r, _setservent_r);
