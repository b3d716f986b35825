// SPDX-License-Identifier: MIT
// Whether an entry is the one a query or a key asks for: the one name
// matcher of every source, the text file's and the database's.
#pragma once

#include <stdint.h>

#include "servdb.h"

namespace servdb {

// Whether `entry` has the name `name` (`length` bytes, no NUL among them)
// as its official name or an alias.
bool servent_has_name(const servent &entry, const char *name, uint32_t length) noexcept;

// Whether `entry`, decoded from the value stored under `key`, is the entry
// that key promises: for a port key its port and, when the key has one,
// protocol; for a name key one of its names and, when the key has one,
// protocol; any entry for an order key.  A damaged or crafted file could
// hold another entry under a key: no lookup takes one that is not.
bool servent_answers_key(const servent &entry, const unsigned char *key, uint32_t keylen) noexcept;

} // namespace servdb
