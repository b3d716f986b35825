// SPDX-License-Identifier: MIT
#include "queries.h"

#include <cstdio>
#include <cstring>

#include "format.h"
#include "message.h"

namespace servdb::cmd {

// Cuts at the first slash: "80/tcp" gives key "80" and proto "tcp", while "80/" fails, its
// protocol being given but empty. The fields are filled even on failure, and parse_port_query()
// reads the key then to choose its message.
bool split_query(const char *arg, lookup_query &query) {
    query.arg = arg;
    const char *slash = std::strchr(arg, '/');
    query.key = slash ? std::string(arg, slash) : std::string(arg);
    query.any_proto = slash == nullptr;
    query.proto = slash ? slash + 1 : "";
    return !query.key.empty() && (query.any_proto || !query.proto.empty());
}

int run_queries(int argc, char **argv, const char *help, const char *none_given, query_parser parse,
                query_finder find, query_missed missed) {
    source_names sources;
    std::vector<const char *> operands;
    if (int status = parse_lookup_arguments(argc, argv, help, true, sources, operands); status >= 0)
        return status;
    if (operands.empty()) return usage_error("%s", none_given);
    std::vector<lookup_query> queries;
    // Every operand is parsed before the first lookup, so a malformed one ends the run with no
    // entry printed.
    for (const char *arg : operands) {
        lookup_query query;
        if (int status = parse(arg, query); status >= 0) return status;
        queries.push_back(std::move(query));
    }
    lookups lookup(sources.db, sources.file, queries.size() > 1);
    bool all_found = true;
    for (const lookup_query &query : queries) {
        const servent *entry = find(lookup, query, query.any_proto ? nullptr : query.proto.c_str());
        // A null entry alone may be a plain miss; without an answer the run stops here, keeping
        // what is already printed.
        if (!entry && !lookup.answered()) return exit_failure;
        if (entry) {
            print_entry(stdout, *entry);
        } else {
            all_found = false;
            if (missed) missed(query);
        }
    }
    // One miss among several queries is enough for exit_not_found, though the entries found were
    // printed.
    return all_found ? 0 : exit_not_found;
}

} // namespace servdb::cmd
