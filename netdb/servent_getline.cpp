// Reading the services text file line by line through the state's buffer,
// one read(2) per buffer rather than per line.

#include <errno.h>
#include <string.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "servent_source.h"

namespace {

// One byte of the buffer stays free so that a last line without a newline
// can still be NUL-terminated in place.
constexpr uint32_t capacity = _SERVENT_BUFSIZE - 1;

static_assert(capacity > SERVENT_LINE_MAX, "the buffer must hold a whole line of the longest kind");

// Reads more bytes after the unread ones, moved to the buffer's start first.
// Returns false at the end of the file or on an error, which also drops the
// unread bytes: a line cut short by a failed read is no line.
bool fill(servent_state *state) {
    uint32_t unread = state->_end - state->_pos;
    memmove(state->_buf, state->_buf + state->_pos, unread);
    state->_pos = 0;
    state->_end = unread;
    for (;;) {
        ssize_t got = read(state->_fd, state->_buf + unread, capacity - unread);
        if (got > 0) {
            state->_end += static_cast<uint32_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            state->_error = errno;
            state->_pos = state->_end;
        }
        state->_eof = 1;
        return false;
    }
}

// Discards the rest of a line too long for the buffer, through its newline,
// so that its tail is never taken for a line of its own.
void skip_rest_of_line(servent_state *state) {
    for (;;) {
        state->_pos = state->_end;
        if (!fill(state)) return;
        const void *newline = memchr(state->_buf, '\n', state->_end);
        if (newline != nullptr) {
            state->_pos =
                static_cast<uint32_t>(static_cast<const char *>(newline) - state->_buf) + 1;
            return;
        }
    }
}

// The offset of the first newline in _buf[from, to), or `to` when there is
// none.  Lines are short, so a memchr call per line costs more than the
// search itself; inline, 64 bytes are compared at a time, so that nearly
// every line ends in the first step and the loop's exit is predictable.  It
// reads ahead into the buffer's unused bytes but never past the buffer.
uint32_t find_newline(const servent_state *state, uint32_t from, uint32_t to) {
#if defined(__SSE2__)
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

int take_line(servent_state *state, uint32_t length, uint32_t consumed) {
    state->_line = state->_pos;
    state->_len = length;
    state->_pos += consumed;
    state->_lineno++;
    return 0;
}

} // namespace

extern "C" int _servent_getline(servent_state *state) noexcept {
    state->_toolong = 0;
    for (;;) {
        uint32_t unread = state->_end - state->_pos;
        uint32_t newline = find_newline(state, state->_pos, state->_end);
        if (newline != state->_end) {
            uint32_t length = newline - state->_pos;
            return take_line(state, length, length + 1);
        }
        if (state->_eof) return unread == 0 ? -1 : take_line(state, unread, unread);
        if (unread > SERVENT_LINE_MAX) {
            skip_rest_of_line(state);
            state->_toolong = 1;
            state->_lineno++;
            state->_len = 0;
            return 0;
        }
        fill(state);
    }
}
