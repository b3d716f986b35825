// endservent_r: releases a services source kept open between lookups.

#include "servdb.h"
#include "servent_source.h"

extern "C" void _endservent_r(servent_state *state) noexcept {
    _servent_close(state);
}

extern "C" void endservent_r(servent_state *state) noexcept
    __attribute__((weak, alias("_endservent_r")));
