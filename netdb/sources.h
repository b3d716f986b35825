// SPDX-License-Identifier: MIT
// The sources a servent_state reads and what became of opening and reading
// them: for the command, which tells its user why a lookup found nothing,
// and for the tests.  The source module keeps all of it in the state; this
// is the one reader of those members outside it.
#pragma once

#include "netdb/db/paths.h"
#include "netdb/state.h"
#include "servdb.h"

namespace servdb {

// The keyed database and the services file a state opens, null for one it
// does not: those it names, or with neither named, the default ones.
struct source_paths {
    const char *db;
    const char *file;
};

inline source_paths paths_read(const servent_state &state) {
    if (state.db_path == nullptr && state.file_path == nullptr)
        return {SERVDB_DB_PATH, SERVDB_FILE_PATH};
    return {state.db_path, state.file_path};
}

// Why the database was not used at the state's last open: an errno,
// cdbr_not_a_database, or ESTALE for one whose services file has changed;
// 0 when it was used.
inline int db_error(const servent_state &state) {
    return priv(&state)->_db_error;
}

// The errno of the last failed open or read of the text file (ESTALE: it
// changed in place while it was read); 0 when none failed since it was
// opened or rewound.
inline int text_error(const servent_state &state) {
    return priv(&state)->_text._error;
}

// The descriptor of the open text file, while SERVENT_TEXTFILE is set.
inline int text_fd(const servent_state &state) {
    return priv(&state)->_text._fd;
}

} // namespace servdb
