// SPDX-License-Identifier: MIT
// Prints the entry for 80/tcp in the services file named on the command
// line, as a C++ program built against an installed servdb does.
#include <arpa/inet.h>
#include <iostream>
#include <servdb.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    servent_state state{};
    state.file_path = argv[1];
    servent entry;
    servent *s = _getservbyport_r(htons(80), "tcp", &entry, &state);
    if (s == nullptr) return 1;
    std::cout << s->s_name << ' ' << ntohs(s->s_port) << '/' << s->s_proto;
    for (char **alias = s->s_aliases; *alias != nullptr; ++alias) std::cout << ' ' << *alias;
    std::cout << '\n';
}
