// SPDX-License-Identifier: MIT
// The services text file as a source: the faces of the text cursor's
// routines over a state's cursor.
#include "netdb/source_text.h"

#include "netdb/state.h"
#include "netdb/text/cursor.h"
#include "netdb/text/getline.h"
#include "netdb/text/line.h"

using servdb::priv;

extern "C" int _servent_getline(servent_state *state) noexcept {
    return servdb::next_line(priv(state)->_text);
}

extern "C" int _servent_getline_with(servent_state *state, const char *needle,
                                     uint32_t length) noexcept {
    // With `length` 0, or while the rest of an overlong line is still to be skipped, no search is
    // made and the next line comes back whatever it holds.
    return servdb::next_line_with(priv(state)->_text, needle, length);
}

extern "C" bool _servent_one_version(servent_state *state) noexcept {
    servdb::text_cursor &text = priv(state)->_text;
    // The order matters: an earlier read error answers true first, so its errno is not replaced by
    // ESTALE. A 13000-byte file read whole leaves the offset below 16383 and needs no identity
    // check.
    return text._error != 0 || servdb::read_at_once(text) || servdb::text_unchanged(text);
}

extern "C" servent *_servent_parseline(servent_state *state, servent *entry) noexcept {
    // Every status but `entry` collapses to null here; the overload below keeps them apart.
    return servdb::parse_servent_line(priv(state)->_text, *entry) == servdb::line_status::entry
               ? entry
               : nullptr;
}

servdb::line_status servdb::parse_servent_line(servent_state &state, servent &entry) noexcept {
    return parse_servent_line(priv(&state)->_text, entry);
}
