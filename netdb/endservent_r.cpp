// SPDX-License-Identifier: MIT
// endservent_r: releases a services source kept open between lookups.

#include "netdb/source.h"
#include "netdb/weak_alias.h"
#include "servdb.h"

extern "C" void _endservent_r(servent_state *state) noexcept {
    _servent_close(state);
}

extern "C" void plain_endservent_r(servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(endservent_r, _endservent_r);
