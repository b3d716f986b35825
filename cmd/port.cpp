// SPDX-License-Identifier: MIT
// servdb port and servdb name: look services up as any program would,
// through _getservbyport_r and _getservbyname_r, and print what they find in
// the layout of `getent services`.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"

namespace servdb::cmd {

const char port_help[] = "Usage: servdb port [--db DB] [--file FILE] PORT[/PROTO]...\n"
                         "Look up each PORT (a number from 0 to 65535), for protocol PROTO or\n"
                         "for any protocol, and print the entries found.\n"
                         "\n" SOURCES_HELP "\n" LOOKUP_EXIT_HELP;

const char name_help[] = "Usage: servdb name [--db DB] [--file FILE] NAME[/PROTO]...\n"
                         "Look up each NAME, the official name or an alias of a service, for\n"
                         "protocol PROTO or for any protocol, and print the first entry found\n"
                         "in the order of the services file.\n"
                         "\n" SOURCES_HELP "\n" LOOKUP_EXIT_HELP;

namespace {

struct Query {
    const char *arg; // as given
    std::string key; // the port or the name
    std::string proto;
    bool any_proto;
    unsigned port = 0;
};

// Splits KEY[/PROTO]; false when KEY or PROTO is empty.
bool split_query(const char *arg, Query &query) {
    query.arg = arg;
    const char *slash = std::strchr(arg, '/');
    query.key = slash ? std::string(arg, slash) : std::string(arg);
    query.any_proto = slash == nullptr;
    query.proto = slash ? slash + 1 : "";
    return !query.key.empty() && (query.any_proto || !query.proto.empty());
}

// Service names begin with a letter; a mistyped number seldom does.
bool looks_like_a_name(const std::string &key) {
    return !key.empty() && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
}

// Returns -1 when the arguments are good, else the exit status.
int parse_port_queries(const std::vector<const char *> &operands, std::vector<Query> &queries) {
    if (operands.empty()) return usage_error("port: no PORT given");
    for (const char *arg : operands) {
        Query query;
        bool good = split_query(arg, query) && parse_port(query.key.c_str(), query.port);
        if (!good && looks_like_a_name(query.key))
            return usage_error("port: '%s' is not a port number; use 'servdb name %s' to look "
                               "up a service name",
                               arg, arg);
        if (!good)
            return usage_error("port: '%s' is not PORT or PORT/PROTO with PORT from 0 to 65535",
                               arg);
        queries.push_back(std::move(query));
    }
    return -1;
}

int parse_name_queries(const std::vector<const char *> &operands, std::vector<Query> &queries) {
    if (operands.empty()) return usage_error("name: no NAME given");
    for (const char *arg : operands) {
        Query query;
        if (!split_query(arg, query))
            return usage_error("name: '%s' is not NAME or NAME/PROTO, both non-empty", arg);
        queries.push_back(std::move(query));
    }
    return -1;
}

// A name that is not found but is a port number was most likely meant as
// one: service names have a letter in them.
void hint_at_port(const Query &query) {
    unsigned port;
    if (parse_port(query.key.c_str(), port))
        complain("name: no service is named '%s'; use 'servdb port %s' to look up a port number",
                 query.arg, query.arg);
}

// Reads the arguments with `parse`, then looks every query up in one source
// with `find`, telling of a query not found with `missed`; the exit status.
template <class Find>
int run_queries(int argc, char **argv, const char *help,
                int (*parse)(const std::vector<const char *> &, std::vector<Query> &), Find find,
                void (*missed)(const Query &)) {
    Sources sources;
    std::vector<const char *> operands;
    std::vector<Query> queries;
    if (int status = parse_lookup_arguments(argc, argv, help, true, sources, operands); status >= 0)
        return status;
    if (int status = parse(operands, queries); status >= 0) return status;
    Lookup lookup(sources.db, sources.file, queries.size() > 1);
    bool all_found = true;
    for (const Query &query : queries) {
        const servent *entry = find(lookup, query, query.any_proto ? nullptr : query.proto.c_str());
        if (!entry && !lookup.answered()) return exit_failure;
        if (entry) {
            print_entry(stdout, *entry);
        } else {
            all_found = false;
            if (missed) missed(query);
        }
    }
    return all_found ? 0 : 2;
}

} // namespace

int run_port(int argc, char **argv) {
    return run_queries(
        argc, argv, port_help, parse_port_queries,
        [](Lookup &lookup, const Query &query, const char *proto) {
            return lookup.find(query.port, proto);
        },
        nullptr);
}

int run_name(int argc, char **argv) {
    return run_queries(
        argc, argv, name_help, parse_name_queries,
        [](Lookup &lookup, const Query &query, const char *proto) {
            return lookup.find_name(query.key.c_str(), proto);
        },
        hint_at_port);
}

} // namespace servdb::cmd
