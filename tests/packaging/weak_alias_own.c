/* SPDX-License-Identifier: MIT */
// A program with a getservbyport_r of its own: its definition wins over the
// library's weak alias, and _getservbyport_r still reaches the library.
#include "lookup.h"

static int own_calls;

struct servent *getservbyport_r(int port, const char *proto, struct servent *entry,
                                struct servent_state *state) {
    (void)port, (void)proto, (void)entry, (void)state;
    ++own_calls;
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SERVICES-FILE\n", argv[0]);
        return 2;
    }
    int ok = finds_http(_getservbyport_r, "_getservbyport_r", argv[1]);

    struct servent_state state;
    struct servent entry;
    memset(&state, 0, sizeof state);
    state.file_path = argv[1];
    if (getservbyport_r(htons(80), "tcp", &entry, &state) != NULL || own_calls != 1) {
        fprintf(stderr, "getservbyport_r did not reach the program's own definition\n");
        ok = 0;
    }
    return ok ? 0 : 1;
}
