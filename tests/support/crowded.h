// SPDX-License-Identifier: MIT
// A services file crafted against one seed of the hash: the name keys of
// its entries (with their protocol) all fall into one hash table, and all
// start their probe within its first quarter, so that a database built with
// that seed would hold most of them beyond the reach of a lookup.  With
// another seed the same keys spread as any others do.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "netdb/db/format.h"

namespace servdb::test {

struct crowded_file {
    std::string text;               // "NAME PORT/tcp" lines
    std::vector<std::string> names; // in file order; entry i has port i + 1
};

// Each name is tried from a counter until its key lands where it should:
// one in 1,024 does, so `entries` of them take about 1,000 times as many
// hashes.  12,000 entries fill a quarter of a table of some 24,000 slots
// twice over, far past the 4,096 slots a probe passes.
inline crowded_file crowded_services(uint64_t seed, uint32_t entries = 12000) {
    crowded_file file;
    for (uint64_t candidate = 0; file.names.size() < entries; ++candidate) {
        char name[24];
        snprintf(name, sizeof name, "c%llx", static_cast<unsigned long long>(candidate));
        unsigned char key[name_key_max];
        uint32_t h = db_hash(seed, key, make_name_key(name, "tcp", key));
        if ((h & 255) != 7 || h >> 30 != 0) continue; // table 7, its first quarter
        file.names.push_back(name);
        file.text += std::string(name) + " " + std::to_string(file.names.size()) + "/tcp\n";
    }
    return file;
}

} // namespace servdb::test
