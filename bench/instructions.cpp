// SPDX-License-Identifier: MIT
// Instructions per kept-open lookup, by port and by name, beside cdb_find of
// the same keys, alone and with cdb_read of the value, on early and random
// hits: run under callgrind, each
// measured loop is one dump of its own (CALLGRIND_DUMP_STATS_AT), labelled
// INPUT/KIND/MIX/WHAT, that bench/run reads.  Every loop runs once over its
// queries before it is measured, so that what is counted is a lookup in a
// database whose pages and marks are in place, as in the timed rows.
//
//   servdb-bench-instructions --data=DIR --input=NAME:FILE...

#include <fcntl.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cdb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inputs.h"
#include "servdb.h"

namespace {

using bench::Query;

servent *lookup(const Query &q, servent *entry, servent_state *state) {
    if (q.name) return _getservbyname_r(q.name, q.proto, entry, state);
    return _getservbyport_r(q.port, q.proto, entry, state);
}

// A measured loop makes at least this many lookups, going over a short mix
// again: enough that the loop's start and end weigh nothing per lookup.
constexpr size_t measured_lookups = 65536;

size_t passes_over(size_t queries) {
    return queries >= measured_lookups ? 1 : measured_lookups / queries;
}

// `passes` passes of the state's lookups over `queries`; the hits.
size_t servdb_pass(servent_state &state, const std::vector<Query> &queries, size_t passes) {
    servent entry;
    size_t hits = 0;
    for (size_t p = 0; p < passes; ++p)
        for (const Query &q : queries) hits += lookup(q, &entry, &state) != nullptr;
    return hits;
}

// cdb_find of each key, and with `read` cdb_read of the value it finds, as
// a lookup hands its entry over.
size_t cdb_pass(cdb &c, const std::vector<bench::Key> &keys, size_t passes, bool read) {
    unsigned char value[SERVENT_VALUE_MAX];
    size_t hits = 0;
    for (size_t p = 0; p < passes; ++p)
        for (const bench::Key &k : keys) {
            if (cdb_find(&c, k.bytes.data(), static_cast<unsigned>(k.bytes.size())) <= 0) continue;
            ++hits;
            if (read && cdb_datalen(&c) <= sizeof value)
                cdb_read(&c, value, cdb_datalen(&c), cdb_datapos(&c));
        }
    return hits;
}

// The servdb and cdb_find loops of one input, kind and mix, each measured
// after a pass of its own; false when a database cannot be opened or the
// two do not find the same hits.
bool measure(const bench::Input &in, const char *kind, bench::Mix mix) {
    bool by_name = std::strcmp(kind, "name") == 0;
    std::vector<Query> queries =
        by_name ? bench::name_queries(in, mix) : bench::port_queries(in, mix);
    std::vector<bench::Key> keys;
    for (const Query &q : queries) keys.push_back(bench::key_of(q));
    std::string label = in.name + "/" + kind + "/" + bench::mix_name(mix) + "/";

    servent_state state{};
    state.db_path = in.db.c_str();
    state.flags = SERVENT_KEEPOPEN;
    size_t passes = passes_over(queries.size()), lookups = passes * queries.size();
    size_t warm = servdb_pass(state, queries, 1) * passes;
    CALLGRIND_ZERO_STATS;
    size_t hits = servdb_pass(state, queries, passes);
    std::string servdb_label = label + "servdb " + std::to_string(lookups);
    CALLGRIND_DUMP_STATS_AT(servdb_label.c_str());
    _endservent_r(&state);

    int fd = open(in.cdb.c_str(), O_RDONLY | O_CLOEXEC);
    cdb c;
    if (fd < 0 || cdb_init(&c, fd) != 0) {
        std::fprintf(stderr, "servdb-bench-instructions: cannot open %s\n", in.cdb.c_str());
        if (fd >= 0) close(fd);
        return false;
    }
    size_t cdb_warm = cdb_pass(c, keys, 1, true) * passes, cdb_hits = 0;
    for (bool read : {false, true}) {
        CALLGRIND_ZERO_STATS;
        cdb_hits = cdb_pass(c, keys, passes, read);
        std::string cdb_label =
            label + (read ? "cdb_find+cdb_read " : "cdb_find ") + std::to_string(lookups);
        CALLGRIND_DUMP_STATS_AT(cdb_label.c_str());
    }
    cdb_free(&c);
    close(fd);
    if (warm == hits && cdb_warm == cdb_hits && hits == cdb_hits) return true;
    std::fprintf(stderr, "servdb-bench-instructions: %s: servdb found %zu, cdb_find %zu\n",
                 label.c_str(), hits, cdb_hits);
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::string data;
    std::vector<std::string> specs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--data=", 0) == 0)
            data = arg.substr(7);
        else if (arg.rfind("--input=", 0) == 0)
            specs.push_back(arg.substr(8));
        else {
            std::fprintf(stderr,
                         "usage: servdb-bench-instructions --data=DIR --input=NAME:FILE...\n");
            return 2;
        }
    }
    bool sound = true;
    for (const std::string &spec : specs) {
        bench::Input in = bench::make_input(spec, data);
        bench::load_entries(in);
        for (const char *kind : {"port", "name"})
            for (bench::Mix mix : {bench::Mix::early, bench::Mix::random})
                sound = measure(in, kind, mix) && sound;
    }
    return sound ? 0 : 1;
}
