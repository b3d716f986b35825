// SPDX-License-Identifier: MIT
// servdb list: every entry of the source, in the order of the services file,
// repeats included, in the layout of `getent services`.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"

namespace servdb::cmd {

const char list_help[] = "Usage: servdb list [--db DB] [--file FILE]\n"
                         "Print every entry of the source, in the order of the services file,\n"
                         "repeated port/protocol pairs included, as 'getent services' does.\n"
                         "\n" SOURCES_HELP "\n"
                         "Exit status: 0 when the source was read to its end, 1 otherwise.\n";

int run_list(int argc, char **argv) {
    source_names sources;
    if (int status = parse_source_arguments(argc, argv, list_help, true, sources); status >= 0)
        return status;
    lookups lookup(sources.db, sources.file, true);
    lookup.start();
    while (const servent *entry = lookup.next()) print_entry(stdout, *entry);
    return lookup.answered() ? 0 : exit_failure;
}

} // namespace servdb::cmd
