// servdb port: looks ports up as any program would, through _getservbyport_r,
// and prints what it finds in the layout of `getent services`.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"
#include "options.h"

namespace servdb::cmd {

const char port_help[] = "Usage: servdb port [--db DB] [--file FILE] PORT[/PROTO]...\n"
                         "Look up each PORT (a number from 0 to 65535), for protocol PROTO or for\n"
                         "any protocol, and print the entries found.\n"
                         "\n"
                         "With neither option, the database " SERVDB_DB_PATH " is used, or the\n"
                         "file " SERVDB_FILE_PATH " when the database cannot be opened.\n"
                         "\n"
                         "      --db DB      use the keyed database DB\n"
                         "      --file FILE  use the services file FILE; with --db too, only when\n"
                         "                   DB cannot be opened\n"
                         "      --help       show this help\n"
                         "\n"
                         "Exit status: 0 when every entry was found, 2 when one or more were not,\n"
                         "1 on a usage error or when no source could be opened.\n";

namespace {

struct Query {
    unsigned port;
    std::string proto;
    bool any_proto;
};

struct PortOptions {
    const char *db = nullptr;
    const char *file = nullptr;
    std::vector<Query> queries;
};

bool parse_query(const char *arg, Query &query) {
    const char *slash = std::strchr(arg, '/');
    std::string port = slash ? std::string(arg, slash) : std::string(arg);
    query.any_proto = slash == nullptr;
    query.proto = slash ? slash + 1 : "";
    return parse_port(port.c_str(), query.port) && (query.any_proto || !query.proto.empty());
}

// Returns -1 when the arguments are good, else the exit status.
int parse_options(int argc, char **argv, PortOptions &options) {
    Options args(argc, argv);
    while (const char *name = args.next()) {
        std::string option = name;
        if (option == "--help") {
            std::fputs(port_help, stdout);
            return 0;
        }
        const char **path = option == "--db"     ? &options.db
                            : option == "--file" ? &options.file
                                                 : nullptr;
        if (!path) return usage_error("port: unknown option '%s'", name);
        *path = args.value();
        if (!*path) return usage_error("port: option '%s' needs a value", name);
    }
    if (args.operands().empty()) return usage_error("port: no PORT given");
    for (const char *arg : args.operands()) {
        Query query;
        if (!parse_query(arg, query))
            return usage_error("port: '%s' is not PORT or PORT/PROTO with PORT from 0 to 65535",
                               arg);
        options.queries.push_back(std::move(query));
    }
    return -1;
}

} // namespace

int run_port(int argc, char **argv) {
    PortOptions options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;

    Lookup lookup(options.db, options.file);
    bool all_found = true;
    for (const Query &query : options.queries) {
        const servent *entry =
            lookup.find(query.port, query.any_proto ? nullptr : query.proto.c_str());
        if (!lookup.source_open()) {
            complain("no services source could be opened: %s", lookup.sources().c_str());
            return exit_failure;
        }
        if (entry)
            print_entry(stdout, *entry);
        else
            all_found = false;
    }
    return all_found ? 0 : 2;
}

} // namespace servdb::cmd
