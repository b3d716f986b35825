// SPDX-License-Identifier: MIT
// What the entry points of the lookups by port and by name do around their
// search: open the state's source, search it, close it unless it is kept
// open, and leave errno saying why no entry came when the source could not
// be opened or read, or was found damaged, and as it was otherwise.
#pragma once

#include <errno.h>

#include "netdb/source.h"
#include "servdb.h"

namespace servdb {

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

} // namespace servdb
