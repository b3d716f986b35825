// SPDX-License-Identifier: MIT
// Whether the services file a database was built from is still as it was:
// a database whose services file has changed since is stale, and with the default
// sources the text file answers in its place.
#pragma once

#include "netdb/db/format.h"

namespace servdb {

// True when the file at the source's path has the recorded device, inode,
// size, modification time and change time (both to the nanosecond).  False
// when the file is gone or cannot be examined, and when the database
// records no source (it was built from a pipe or standard input): what it
// stands for cannot be checked, so an edit of any file could be hidden.  No call sets the change
// time back: every write, chmod, chown, link or rename of the file moves it
// to the clock's time.  What still goes unseen: a same-size edit within the
// same tick of the file system's clock as the last change before the build
// (a few milliseconds), one made after setting the system clock back, one
// that bypasses the file system (a write to its device), and one on a file
// system that reports stale times (a network file system's cached ones).
bool source_current(const db_source &source) noexcept;

// The one clock of the checks made at most once an interval: nanoseconds of
// the coarse monotonic clock, enough to look once a second and far cheaper
// to read than the fine one.
int64_t check_clock() noexcept;

// When a check that began at `began` (check_clock) falls due again: one
// `interval` later, less the clock's resolution, so that a change made
// after the check looked is seen by every look made one interval after the
// change, however the clock's ticks fall.
int64_t next_check(int64_t began, int64_t interval) noexcept;

} // namespace servdb
