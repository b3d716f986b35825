// SPDX-License-Identifier: MIT
// What servdb port and servdb name share: operands of the form KEY[/PROTO],
// each looked up in one source and printed in the layout of `getent
// services`.
#pragma once

#include <string>
#include <vector>

#include "lookup.h"

namespace servdb::cmd {

struct lookup_query {
    const char *arg; // as given
    std::string key; // the port or the name
    std::string proto;
    bool any_proto;
    unsigned port = 0;
};

// Splits KEY[/PROTO] into `query`; false when KEY or PROTO is empty.
bool split_query(const char *arg, lookup_query &query);

// Reads one operand into `query`: -1 when it is good, else the exit status,
// a usage error told.
using query_parser = int (*)(const char *arg, lookup_query &query);

// Looks one query up, for `proto` (null: any).
using query_finder = const servent *(*)(lookups &lookup, const lookup_query &query,
                                        const char *proto);

// Tells of a query that was not found, beyond the exit status.
using query_missed = void (*)(const lookup_query &query);

// Reads the arguments, each operand into a query with `parse` (with none,
// the usage error `none_given`), then looks every query up in one source
// with `find` and prints what it finds, telling of each query not found with
// `missed` unless it is null; the exit status.
int run_queries(int argc, char **argv, const char *help, const char *none_given, query_parser parse,
                query_finder find, query_missed missed = nullptr);

} // namespace servdb::cmd
