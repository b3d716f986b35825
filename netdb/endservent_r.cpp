// SPDX-License-Identifier: MIT
// endservent_r: releases a services source kept open between lookups.

#include "servdb.h"
#include "servent_source.h"
#include "weak_alias.h"

extern "C" void _endservent_r(servent_state *state) noexcept {
    _servent_close(state);
}

extern "C" void plain_endservent_r(servent_state *state) noexcept
    SERVDB_WEAK_ALIAS(endservent_r, _endservent_r);
