// SPDX-License-Identifier: MIT
// Reading the services text file line by line through the cursor's buffer,
// one read per buffer rather than per line.  A regular file is read at the
// cursor's own offset (pread), so that processes that share the descriptor
// after fork() never move each other's place in it; a stream is read as it
// comes, up to its limit.

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "netdb/db/identity.h"
#include "netdb/text/cursor.h"
#include "netdb/text/getline.h"
#include "netdb/text/sse2.h"

namespace servdb {
namespace {

// One byte of the buffer stays free so that a last line without a newline
// can still be NUL-terminated in place.
constexpr uint32_t capacity = _SERVENT_BUFSIZE - 1;

static_assert(capacity > SERVENT_LINE_MAX, "the buffer must hold a whole line of the longest kind");

// With cancellation held off (identity.h): the lookups are declared to
// throw nothing, and a cancellation would unwind them (and end the process)
// from within the read.
ssize_t read_more(text_cursor *state, char *into, uint32_t room) {
    no_cancel hold;
    if (state->_limit == 0)
        return pread(state->_fd, into, room, static_cast<off_t>(state->_offset));
    return read(state->_fd, into, room);
}

// Ends the input with an error, dropping the unread bytes: a line cut short
// by a failed read is no line.
bool fail(text_cursor *state, int error) {
    state->_error = error;
    state->_pos = state->_end;
    state->_eof = 1;
    return false;
}

// Reads more bytes after the unread ones, moved to the buffer's start first.
// Returns false at the end of the input or on an error.
bool fill(text_cursor *state) {
    uint32_t unread = state->_end - state->_pos;
    memmove(state->_buf, state->_buf + state->_pos, unread);
    state->_pos = 0;
    state->_end = unread;
    for (;;) {
        ssize_t got = read_more(state, state->_buf + unread, capacity - unread);
        if (got > 0) {
            state->_offset += static_cast<uint64_t>(got);
            state->_end += static_cast<uint32_t>(got);
            if (state->_limit != 0 && state->_offset > state->_limit) return fail(state, EFBIG);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(state, errno);
        state->_eof = 1;
        return false;
    }
}

// The offset of the first newline in _buf[from, to), or `to` when there is
// none.  Lines are short, so a memchr call per line costs more than the
// search itself; inline, 64 bytes are compared at a time, so that nearly
// every line ends in the first step and the loop's exit is predictable.  It
// reads ahead into the buffer's unused bytes but never past the buffer.
uint32_t find_newline(const text_cursor *state, uint32_t from, uint32_t to) {
#if defined(SERVDB_SSE2)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; from < to && from + 64 <= sizeof state->_buf; from += 64) {
        uint64_t found = 0;
        for (uint32_t i = 0; i < 64; i += 16) {
            __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(state->_buf + from + i));
            auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            found |= uint64_t(bits) << i;
        }
        if (found) {
            uint32_t at = from + static_cast<uint32_t>(__builtin_ctzll(found));
            return at < to ? at : to;
        }
    }
    if (from >= to) return to;
#endif
    const void *newline_at = memchr(state->_buf + from, '\n', to - from);
    return newline_at ? static_cast<uint32_t>(static_cast<const char *>(newline_at) - state->_buf)
                      : to;
}

int take_line(text_cursor *state, uint32_t length, uint32_t consumed) {
    state->_line = state->_pos;
    state->_len = length;
    state->_pos += consumed;
    state->_lineno++;
    return 0;
}

// The first place in [from, end) where `needle` (n bytes, at least one)
// starts, or null.  Blocks of 16 places are tried at once by their first and
// last bytes, which together rule out nearly every place; the loads may
// reach into the buffer's unused bytes, up to `limit`.
const char *find(const char *from, const char *end, const char *limit, const char *needle,
                 uint32_t n) {
#if defined(SERVDB_SSE2)
    const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[n - 1]);
    for (; from + n <= end && from + n - 1 + 16 <= limit; from += 16) {
        __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 1));
        auto places = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
        for (; places != 0; places &= places - 1) {
            const char *at = from + __builtin_ctz(places);
            if (at + n > end) return nullptr;
            if (memcmp(at, needle, n) == 0) return at;
        }
    }
    if (from >= end) return nullptr;
#else
    (void)limit;
#endif
    return static_cast<const char *>(memmem(from, static_cast<size_t>(end - from), needle, n));
}

// Moves past the whole lines of the input that do not hold `needle`,
// reading on as needed: stops at the start of the first line that holds
// it, of a line too long for the buffer to show whole, or of the last line.
void pass_over(text_cursor *state, const char *needle, uint32_t n) {
    const char *limit = state->_buf + sizeof state->_buf;
    for (;;) {
        const char *from = state->_buf + state->_pos, *end = state->_buf + state->_end;
        if (const char *at = find(from, end, limit, needle, n)) {
            const char *line = at;
            while (line > from && line[-1] != '\n') --line;
            state->_pos = static_cast<uint32_t>(line - state->_buf);
            return;
        }
        // The needle may still span the end of the buffer: the last line,
        // unfinished, is kept for the next search.
        if (const void *newline = memrchr(from, '\n', static_cast<size_t>(end - from)))
            state->_pos =
                static_cast<uint32_t>(static_cast<const char *>(newline) + 1 - state->_buf);
        if (state->_eof || state->_end - state->_pos > SERVENT_LINE_MAX || !fill(state)) return;
    }
}

} // namespace

bool read_at_once(const text_cursor &text) noexcept {
    // A read that fills the buffer says nothing of the file's end: the next
    // may find it cut short.
    return text._offset < capacity;
}

int next_line(text_cursor &text) noexcept {
    text_cursor *state = &text;
    for (;;) {
        uint32_t newline = find_newline(state, state->_pos, state->_end);
        if (state->_skip) {
            if (newline == state->_end) {
                state->_pos = state->_end;
                if (state->_eof || !fill(state)) return -1;
                continue;
            }
            state->_pos = newline + 1;
            state->_skip = 0;
            continue;
        }
        uint32_t unread = state->_end - state->_pos;
        if (newline != state->_end) {
            uint32_t length = newline - state->_pos;
            return take_line(state, length, length + 1);
        }
        if (state->_eof) return unread == 0 ? -1 : take_line(state, unread, unread);
        if (unread > SERVENT_LINE_MAX) {
            // Longer than an entry may be: its first bytes, which the buffer
            // holds, show whether an entry ends before a comment; the rest
            // is passed over by the next call.
            state->_skip = 1;
            return take_line(state, unread, unread);
        }
        fill(state);
    }
}

int next_line_with(text_cursor &text, const char *needle, uint32_t length) noexcept {
    if (length != 0 && !text._skip) pass_over(&text, needle, length);
    return next_line(text);
}

} // namespace servdb
