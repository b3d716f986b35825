// SPDX-License-Identifier: MIT
// servdb port: looks ports up as any program would, through
// _getservbyport_r, and prints what it finds in the layout of `getent
// services`.
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "message.h"
#include "queries.h"

namespace servdb::cmd {

const char port_help[] = "Usage: servdb port [--db DB] [--file FILE] PORT[/PROTO]...\n"
                         "Look up each PORT (a number from 0 to 65535), for protocol PROTO or\n"
                         "for any protocol, and print the entries found.\n"
                         "\n" SOURCES_HELP "\n" LOOKUP_EXIT_HELP;

namespace {

// Service names begin with a letter; a mistyped number seldom does.
bool looks_like_a_name(const std::string &key) {
    return !key.empty() && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
}

int parse_port_query(const char *arg, lookup_query &query) {
    if (split_query(arg, query) && parse_port(query.key.c_str(), query.port)) return -1;
    if (looks_like_a_name(query.key))
        return usage_error("port: '%s' is not a port number; use 'servdb name %s' to look "
                           "up a service name",
                           arg, shell_quoted(arg).c_str());
    return usage_error("port: '%s' is not PORT or PORT/PROTO with PORT from 0 to 65535", arg);
}

} // namespace

int run_port(int argc, char **argv) {
    return run_queries(argc, argv, port_help, "port: no PORT given", parse_port_query,
                       [](lookups &lookup, const lookup_query &query, const char *proto) {
                           return lookup.find(query.port, proto);
                       });
}

} // namespace servdb::cmd
