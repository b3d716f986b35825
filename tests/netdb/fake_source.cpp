// SPDX-License-Identifier: MIT
#include "fake_source.h"

#include <errno.h>

#include "netdb/db/reader.h"
#include "netdb/source.h"
#include "netdb/source_db.h"
#include "netdb/source_text.h"

namespace fake {
namespace {

// Plays the services source and the keyed database from one script, and logs calls for a test to
// read back. reset installs a script and empties the log; the extern "C" routines then follow it
// until the next reset. A routine that logs does so before it applies scripted flags, so the
// logged flags are those it was entered with. Text lines go by position: _servent_getline moves
// next_line on, and _servent_parseline fills the entry from the line just passed.
script the_script;
std::vector<call> the_calls;
std::size_t next_line = 0;
// _cdbr_find is given no state: it sees the one _setservent_r last opened.
servent_state *open_state = nullptr;
servent other_record{};

// The reference points into the_calls, so a caller must finish filling in the call before the next
// record, which may move the vector's storage.
call &record(routine what, servent_state *state) {
    const uint32_t flags = state != nullptr ? state->flags : 0;
    return the_calls.emplace_back(call{.what = what, .flags = flags, .state = state});
}

// Pairs are applied in order, so of two for one routine the later wins.
void apply_flags(routine what, servent_state *state) {
    if (state == nullptr) return;
    for (const auto &[who, flags] : the_script.sets_flags)
        if (who == what) state->flags = flags;
}

} // namespace

servent *other() noexcept {
    return &other_record;
}

servent *pick(result r, servent *entry) noexcept {
    switch (r) {
    case result::entry:
        return entry;
    case result::other:
        return &other_record;
    case result::null:
        break;
    }
    return nullptr;
}

void reset(script s) {
    the_script = std::move(s);
    the_calls.clear();
    next_line = 0;
    open_state = nullptr;
    other_record = servent{};
}

const script &current() noexcept {
    return the_script;
}
const std::vector<call> &calls() noexcept {
    return the_calls;
}

std::vector<routine> sequence() {
    std::vector<routine> whats;
    for (const call &c : the_calls) whats.push_back(c.what);
    return whats;
}

} // namespace fake

using fake::routine;

extern "C" {

int _setservent_r(int stayopen, servent_state *state) noexcept {
    fake::record(routine::setservent, state).stayopen = stayopen;
    fake::open_state = state;
    state->flags = (state->flags & ~(SERVENT_DB | SERVENT_TEXTFILE)) | fake::the_script.opens;
    state->db = fake::the_script.db;
    // Runs after the opened bits are set, so a scripted value for setservent replaces them and may
    // set or clear keep-open.
    fake::apply_flags(routine::setservent, state);
    if (fake::the_script.open_errno != 0) errno = fake::the_script.open_errno;
    return fake::the_script.opens != 0 ? 0 : -1;
}

int _servent_read_error(const servent_state *) noexcept {
    return fake::the_script.read_error;
}

void _servent_close(servent_state *state) noexcept {
    fake::record(routine::close, state);
    state->flags &= ~(SERVENT_DB | SERVENT_TEXTFILE);
    fake::apply_flags(routine::close, state);
}

int _servent_getline(servent_state *state) noexcept {
    fake::record(routine::getline, state);
    fake::apply_flags(routine::getline, state);
    if (fake::next_line == fake::the_script.lines.size()) return -1;
    ++fake::next_line;
    return fake::the_script.ready;
}

// The scripted lines are of one version of a file.
bool _servent_one_version(servent_state *) noexcept {
    return true;
}

servent *_servent_parseline(servent_state *state, servent *entry) noexcept {
    fake::record(routine::parseline, state).entry = entry;
    fake::apply_flags(routine::parseline, state);
    // With no line read since reset the index would wrap to the largest size_t; at then throws,
    // which in a noexcept function ends the program.
    fake::line &now = fake::the_script.lines.at(fake::next_line - 1);
    entry->s_port = now.port;
    // Points into the script's own string, so the entry's protocol holds only until the next
    // reset.
    entry->s_proto = now.proto.data();
    return now.parses ? fake::pick(fake::the_script.parseline, entry) : nullptr;
}

servent *_servent_parsedb(servent_state *state, servent *entry, const void *value,
                          uint32_t length) noexcept {
    fake::call &c = fake::record(routine::parsedb, state);
    c.entry = entry;
    c.value = value;
    c.length = length;
    fake::apply_flags(routine::parsedb, state);
    return fake::pick(fake::the_script.parsedb, entry);
}

int _cdbr_find(cdbr *db, const void *key, uint32_t keylen, const void **value,
               uint32_t *length) noexcept {
    const auto *bytes = static_cast<const unsigned char *>(key);
    fake::call &c = fake::record(routine::cdbr_find, fake::open_state);
    c.db = db;
    // The key is copied because the caller's buffer need not outlive the call.
    c.key.assign(bytes, bytes + keylen);
    fake::apply_flags(routine::cdbr_find, fake::open_state);
    if (fake::the_script.placed != nullptr) {
        *value = fake::the_script.placed;
        *length = fake::the_script.placed_length;
    } else if (fake::the_script.value) {
        *value = fake::the_script.value->data();
        *length = static_cast<uint32_t>(fake::the_script.value->size());
    }
    return fake::the_script.find_result;
}
}
