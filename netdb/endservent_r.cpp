// endservent_r: releases a services source kept open between lookups.

#include "servdb.h"
#include "servent_source.h"

extern "C" void _endservent_r(servent_state *state) {
    _servent_close(state);
}

extern "C" void endservent_r(servent_state *state) __attribute__((weak, alias("_endservent_r")));
