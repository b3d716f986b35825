// SPDX-License-Identifier: MIT
// servdb name: looks service names up as any program would, through
// _getservbyname_r, and prints the first entry found in the layout of
// `getent services`.
#include <vector>

#include "commands.h"
#include "format.h"
#include "message.h"
#include "queries.h"

namespace servdb::cmd {

const char name_help[] = "Usage: servdb name [--db DB] [--file FILE] NAME[/PROTO]...\n"
                         "Look up each NAME, the official name or an alias of a service, for\n"
                         "protocol PROTO or for any protocol, and print the first entry found\n"
                         "in the order of the services file.\n"
                         "\n" SOURCES_HELP "\n" LOOKUP_EXIT_HELP;

namespace {

int parse_name_query(const char *arg, lookup_query &query) {
    if (!split_query(arg, query))
        return usage_error("name: '%s' is not NAME or NAME/PROTO, both non-empty", arg);
    return -1;
}

// A name that is not found but is a port number was most likely meant as
// one: service names have a letter in them.
void hint_at_port(const lookup_query &query) {
    unsigned port;
    if (parse_port(query.key.c_str(), port))
        complain("name: no service is named '%s'; use 'servdb port %s' to look up a port number",
                 query.arg, shell_quoted(query.arg).c_str());
}

} // namespace

int run_name(int argc, char **argv) {
    return run_queries(
        argc, argv, name_help, "name: no NAME given", parse_name_query,
        [](lookups &lookup, const lookup_query &query, const char *proto) {
            return lookup.find_name(query.key.c_str(), proto);
        },
        hint_at_port);
}

} // namespace servdb::cmd
