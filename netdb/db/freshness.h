// SPDX-License-Identifier: MIT
// Whether the services file a database was built from is still as it was:
// a database whose source has changed since is stale, and with the default
// sources the text file answers in its place.
#pragma once

#include "netdb/db/format.h"

namespace servdb {

// True when the file at the source's path has the recorded device, inode,
// size and modification time (to the nanosecond), or when the database
// records no source (it was built from standard input).  False when the
// file is gone or cannot be examined.
bool source_current(const db_source &source) noexcept;

} // namespace servdb
