// SPDX-License-Identifier: MIT
// What one build of the name-service module is configured with: the
// installed module and the tests' builds differ only here.
#pragma once

#include <stdint.h>

namespace servdb::nss {

// The database the module answers from (SERVDB_DB_PATH).
extern const char db_path[];

// How often, at most, a process looks at the database and its services file
// again to see whether either has changed (nanoseconds).
extern const int64_t recheck_interval_ns;

} // namespace servdb::nss
