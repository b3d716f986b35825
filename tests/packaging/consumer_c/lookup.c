/* SPDX-License-Identifier: MIT */
// Prints the entry for 80/tcp in the services file named on the command
// line, as a C program built against an installed servdb does.
#include <arpa/inet.h>
#include <servdb.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    struct servent_state state = {0};
    state.file_path = argv[1];
    struct servent entry;
    struct servent *s = _getservbyport_r(htons(80), "tcp", &entry, &state);
    if (s == NULL) return 1;
    printf("%s %d/%s", s->s_name, ntohs(s->s_port), s->s_proto);
    for (char **alias = s->s_aliases; *alias != NULL; ++alias) printf(" %s", *alias);
    printf("\n");
    return 0;
}
