// SPDX-License-Identifier: MIT
#include "inputs.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "netdb/db/format.h"
#include "servdb.h"

namespace bench {
namespace {

// Entries near either end of the file that the early and late mixes ask.
constexpr size_t end_entries = 16;
// Each missing port or name is asked twice, so 64 queries need 32 of them.
constexpr size_t miss_queries = 64;
// Equal to query_max in peer_driver.c, which reads no more queries than that from a file.
constexpr size_t random_queries = size_t(1) << 16;

// A name or protocol shared by every query that has it: a query points at
// one of a few strings, so a lookup in a big database misses the cache on
// its own data only.
const char *interned(const char *s) {
    // Set nodes never move, so the pointers handed out stay valid as more strings are added. Equal
    // strings get the same pointer.
    static std::set<std::string> strings;
    return strings.insert(s).first->c_str();
}

// The strings belong to interned(), so entries can be copied freely and outlive the scan that read
// them.
struct Entry {
    int port; // network byte order
    const char *name;
    const char *proto;
};

std::map<std::string, std::vector<Entry>> &all_entries() {
    static std::map<std::string, std::vector<Entry>> entries;
    return entries;
}

// Throws std::out_of_range for an input that load_entries() has not been given.
const std::vector<Entry> &entries_of(const Input &input) {
    return all_entries().at(input.name);
}

bool everyone_answers(const char *proto) {
    return std::strcmp(proto, "tcp") == 0 || std::strcmp(proto, "udp") == 0;
}

// The entries the hit mixes draw from.
std::vector<Entry> hit_candidates(const Input &input) {
    // File order is kept, which is what makes the first and last candidates the early and late
    // ones.
    std::vector<Entry> hits;
    for (const Entry &e : entries_of(input))
        if (everyone_answers(e.proto)) hits.push_back(e);
    // Also keeps the modulo in hits_of() from dividing by zero.
    if (hits.empty()) throw std::runtime_error(input.text + ": no entry of protocol tcp or udp");
    return hits;
}

// A linear congruential step modulo 2^64. Its low bits repeat with short periods, so only the top
// 31 are returned.
uint64_t next_random(uint64_t &seed) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 33;
}

// The entries of a hit mix, in the order they are asked.
std::vector<Entry> hits_of(const Input &input, Mix mix, size_t random_count) {
    std::vector<Entry> all = hit_candidates(input);
    // With fewer than 16 candidates, early and late both return all of them.
    size_t n = std::min(end_entries, all.size());
    if (mix == Mix::early) return {all.begin(), all.begin() + static_cast<ptrdiff_t>(n)};
    if (mix == Mix::late) return {all.end() - static_cast<ptrdiff_t>(n), all.end()};
    std::vector<Entry> picked;
    // A fixed seed draws the same entries on every run over the same file. An entry may be drawn
    // more than once.
    uint64_t seed = 0x5eed;
    for (size_t i = 0; i < random_count; ++i) picked.push_back(all[next_random(seed) % all.size()]);
    return picked;
}

// Walks down from 65535 and stops at 32 free ports, or with fewer if the file leaves fewer. A port
// counts as present under any protocol, not just tcp or udp, so the query without a protocol
// misses too.
std::vector<int> missing_ports(const Input &input) {
    std::set<int> present;
    for (const Entry &e : entries_of(input)) present.insert(e.port);
    std::vector<int> missing;
    for (unsigned p = 65535; p > 0 && missing.size() < miss_queries / 2; --p)
        if (present.count(htons(static_cast<uint16_t>(p))) == 0)
            missing.push_back(htons(static_cast<uint16_t>(p)));
    return missing;
}

} // namespace

// Splits at the first colon, so the path may contain others. With data "out", "nmap:/etc/services"
// gives out/nmap.cdb and out/nmap.cdbc. No file is opened here.
Input make_input(const std::string &spec, const std::string &data) {
    size_t colon = spec.find(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error("bad input '" + spec + "' (NAME:PATH)");
    Input input;
    input.name = spec.substr(0, colon);
    input.text = spec.substr(colon + 1);
    input.db = data + "/" + input.name + ".cdb";
    input.cdb = data + "/" + input.name + ".cdbc";
    // A prefix is enough: "synthetic-6000" is of family "synthetic".
    for (const char *family : {"synthetic", "dense"})
        if (input.name.rfind(family, 0) == 0) input.family = family;
    if (input.family.empty()) input.family = "real";
    return input;
}

const char *mix_name(Mix mix) {
    switch (mix) {
    case Mix::early:
        return "early";
    case Mix::late:
        return "late";
    case Mix::random:
        return "random";
    case Mix::miss:
        return "miss";
    }
    return "";
}

// Must run before any query is made for the input. Entries are appended under the input's name, so
// each name should be loaded once.
void load_entries(Input &input) {
    auto state = std::make_unique<servent_state>();
    // Borrowed: input.text must stay unchanged until _endservent_r().
    state->file_path = input.text.c_str();
    if (_setservent_r(1, state.get()) != 0) throw std::runtime_error("cannot open " + input.text);
    std::vector<Entry> &entries = all_entries()[input.name];
    servent entry;
    while (const servent *e = _getservent_r(&entry, state.get()))
        entries.push_back({e->s_port, interned(e->s_name), interned(e->s_proto)});
    _endservent_r(state.get());
    input.entries = entries.size();
}

// Each port gives two neighbouring queries, so the early mix has at most 32 queries, the random
// mix 65536 and the miss mix at most 64.
std::vector<Query> port_queries(const Input &input, Mix mix) {
    std::vector<Query> queries;
    if (mix == Mix::miss) {
        for (int port : missing_ports(input)) {
            queries.push_back({port, nullptr, "tcp"});
            queries.push_back({port, nullptr, nullptr});
        }
        return queries;
    }
    for (const Entry &e : hits_of(input, mix, random_queries / 2)) {
        queries.push_back({e.port, nullptr, e.proto});
        queries.push_back({e.port, nullptr, nullptr});
    }
    return queries;
}

std::vector<Query> name_queries(const Input &input, Mix mix) {
    std::vector<Query> queries;
    if (mix == Mix::miss) {
        for (size_t i = 0; i < miss_queries / 2; ++i) {
            // Interned because the concatenated string is gone at the end of this statement, while
            // the query keeps a pointer. The names are presumed absent and not checked against the
            // file.
            const char *name = interned(("no-such-service-" + std::to_string(i)).c_str());
            queries.push_back({0, name, "tcp"});
            queries.push_back({0, name, nullptr});
        }
        return queries;
    }
    for (const Entry &e : hits_of(input, mix, random_queries / 2)) {
        queries.push_back({0, e.name, e.proto});
        queries.push_back({0, e.name, nullptr});
    }
    return queries;
}

// Unlike port_queries(), asks each drawn entry once, so the result has exactly count queries.
std::vector<Query> random_port_hits(const Input &input, size_t count) {
    std::vector<Query> queries;
    for (const Entry &e : hits_of(input, Mix::random, count))
        queries.push_back({e.port, nullptr, e.proto});
    return queries;
}

// Writes lines such as "p 80 tcp" or "n http -", with the port turned back to host byte order and
// "-" for a null protocol.
bool write_queries(const std::vector<Query> &queries, const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    for (const Query &q : queries) {
        const char *proto = q.proto ? q.proto : "-";
        if (q.name)
            std::fprintf(out, "n %s %s\n", q.name, proto);
        else
            std::fprintf(out, "p %u %s\n", unsigned(ntohs(static_cast<uint16_t>(q.port))), proto);
    }
    // Closing flushes what is still buffered, so a full disk may show up only here.
    return std::fclose(out) == 0;
}

// A non-null name selects the name key and the port is then ignored. Only the n bytes the library
// reports are copied out.
Key key_of(const Query &query) {
    unsigned char bytes[servdb::name_key_max];
    uint32_t n = 0;
    if (query.name) {
        n = servdb::make_name_key(query.name, query.proto, bytes);
    } else {
        unsigned char port_key[servdb::port_key_max];
        n = servdb::make_port_key(query.port, query.proto, port_key);
        std::memcpy(bytes, port_key, n);
    }
    return {{bytes, bytes + n}};
}

} // namespace bench
