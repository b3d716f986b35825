/* SPDX-License-Identifier: MIT */
/* A C program using the library as a C caller does: looks up 80/tcp in the
 * source named on the command line and prints the entry. */
#include <stdio.h>
#include <string.h>

#include "servdb.h"

static int network_port(unsigned port) {
    unsigned char bytes[2] = {(unsigned char)(port >> 8), (unsigned char)port};
    uint16_t wire;
    memcpy(&wire, bytes, sizeof wire);
    return wire;
}

int main(int argc, char **argv) {
    struct servent_state state = {0};
    struct servent entry;
    char **alias;
    if (argc != 3 || (strcmp(argv[1], "--db") != 0 && strcmp(argv[1], "--file") != 0)) {
        fprintf(stderr, "usage: lookup --db DB | --file FILE\n");
        return 1;
    }
    if (strcmp(argv[1], "--db") == 0)
        state.db_path = argv[2];
    else
        state.file_path = argv[2];
    if (_getservbyport_r(network_port(80), "tcp", &entry, &state) == NULL) return 2;
    printf("%s %s", entry.s_name, entry.s_proto);
    for (alias = entry.s_aliases; *alias != NULL; ++alias) printf(" %s", *alias);
    printf("\n");
    return 0;
}
