// SPDX-License-Identifier: MIT
// The benchmark inputs: services files, real and generated, each with the
// database `servdb build` made of it and the one `cdb -c` made of the same
// records; and the queries run against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Input {
    std::string name;   // as in the table: "nmap", "synthetic-6000", ...
    std::string text;   // the services file
    std::string db;     // servdb's database of it
    std::string cdb;    // the same keys and values, written by `cdb -c`
    std::string family; // "real", "synthetic" (ports spread out) or "dense"
    size_t entries = 0; // filled by load_entries()
};

// NAME:PATH, the database and the cdb file in DATA as NAME.cdb and NAME.cdbc.
Input make_input(const std::string &spec, const std::string &data);

struct Query {
    int port;          // network byte order; by port
    const char *name;  // by name; null: by port
    const char *proto; // null: any protocol
};

// Where in the file the entries a set of queries finds are.
enum class Mix { early, late, random, miss };
inline constexpr Mix mixes[] = {Mix::early, Mix::late, Mix::random, Mix::miss};
const char *mix_name(Mix mix);

// Reads the file's entries (the library's enumeration of it) and counts them.
void load_entries(Input &input);

// Queries of one mix, each entry asked once with its protocol and once
// without.  Hits are entries of protocol tcp or udp, the two every peer
// answers for; misses are ports (or names) the file does not have.
std::vector<Query> port_queries(const Input &input, Mix mix);
std::vector<Query> name_queries(const Input &input, Mix mix);

// `count` random hits by port and protocol over every tcp or udp entry.
std::vector<Query> random_port_hits(const Input &input, size_t count);

// Writes queries in the peer driver's format; false on a write error.
bool write_queries(const std::vector<Query> &queries, const std::string &path);

// The database key of a query, as the lookup builds it.
struct Key {
    std::vector<unsigned char> bytes;
};
Key key_of(const Query &query);

} // namespace bench
