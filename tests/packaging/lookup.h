// SPDX-License-Identifier: MIT
// Checks shared by the packaging test programs: the fixture's 80/tcp entry.
#ifndef SERVDB_TESTS_PACKAGING_LOOKUP_H
#define SERVDB_TESTS_PACKAGING_LOOKUP_H

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "servdb.h"

typedef struct servent *lookup_fn(int, const char *, struct servent *, struct servent_state *);

/* Whether `lookup` finds the fixture's "http 80/tcp www web" in `file`;
   says why not on stderr. */
static int finds_http(lookup_fn *lookup, const char *name, const char *file) {
    struct servent_state state;
    struct servent entry;
    memset(&state, 0, sizeof state);
    state.file_path = file;
    struct servent *found = lookup(htons(80), "tcp", &entry, &state);
    int ok = found == &entry && strcmp(entry.s_name, "http") == 0 &&
             strcmp(entry.s_proto, "tcp") == 0 && entry.s_port == htons(80) &&
             entry.s_aliases[0] != NULL && strcmp(entry.s_aliases[0], "www") == 0 &&
             entry.s_aliases[1] != NULL && strcmp(entry.s_aliases[1], "web") == 0 &&
             entry.s_aliases[2] == NULL;
    if (!ok) fprintf(stderr, "%s did not find http 80/tcp www web in %s\n", name, file);
    return ok;
}

#endif
