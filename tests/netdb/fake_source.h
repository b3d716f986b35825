// SPDX-License-Identifier: MIT
// A scripted stand-in for the services source module and for _cdbr_find, so
// that the port lookup can be driven down each of its paths without files,
// and every call it makes can be checked afterwards.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "servdb.h"

namespace fake {

enum class routine { setservent, close, getline, parseline, parsedb, cdbr_find };

// Which record a routine of the fake hands back.
enum class result { null, entry, other };

// A record that belongs to the fake: a result that is neither null nor the
// caller's entry.
servent *other() noexcept;

// The record a routine of the fake hands back by `r`, for the caller's `entry`.
servent *pick(result r, servent *entry) noexcept;

// One line of the text source.  _servent_parseline writes `port` and `proto`
// into the entry even for a line that fails to parse, so a caller that looks
// at the entry after a null result is caught.
struct line {
    bool parses;
    int port;
    std::string proto;
};

struct script {
    // The SERVENT_DB and SERVENT_TEXTFILE bits _setservent_r leaves; the
    // other bits of the flags are kept.
    uint32_t opens = 0;
    // The handle _setservent_r stores in state->db.
    cdbr *db = nullptr;
    // As the routine returns, the whole of state->flags becomes the value.
    std::vector<std::pair<routine, uint32_t>> sets_flags = {};
    int find_result = -1;
    // Handed back through _cdbr_find's outputs whatever its result is.
    std::optional<std::vector<unsigned char>> value = std::nullopt;
    // Or, when set, these bytes where they lie, in place of `value`: for
    // values placed against memory that may not be read.
    const unsigned char *placed = nullptr;
    uint32_t placed_length = 0;
    result parsedb = result::other;
    // What _servent_parseline returns for a line that parses.
    result parseline = result::entry;
    std::vector<line> lines = {};
    // _servent_getline's result while lines remain; -1 once they are spent.
    int ready = 0;
    // The errno _setservent_r leaves, whether it opens a source or not (a
    // database it could not open before the text file it could).
    int open_errno = 0;
    // What _servent_read_error tells.
    int read_error = 0;
};

struct call {
    routine what;
    uint32_t flags; // state->flags as the routine was entered
    servent_state *state = nullptr;
    servent *entry = nullptr;
    int stayopen = -1;
    const cdbr *db = nullptr;
    std::vector<unsigned char> key = {};
    const void *value = nullptr;
    uint32_t length = 0;
};

// Forgets the calls recorded so far and follows `s` from now on.
void reset(script s);

const script &current() noexcept;
const std::vector<call> &calls() noexcept;
std::vector<routine> sequence();

} // namespace fake
