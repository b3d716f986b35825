// Parsing a line of the services text file in place: each field is
// NUL-terminated where it ends, so the entry points into the state's buffer.
// Every line of a scan that misses is parsed whole, so this is the text
// lookup's inner loop.

#include <stddef.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "servent_line.h"
#include "servent_source.h"

#define SERVDB_STR2(x) #x
#define SERVDB_STR(x) SERVDB_STR2(x)

namespace servdb {
namespace {

// The line is classified 64 bytes at a time into bit masks, one bit per
// byte, and the fields are cut out of the masks with bit operations: no
// branch per byte, and no second pass (strlen, strchr) over a field.
constexpr uint32_t window = 64;

// The bytes of one window that matter to the fields.
struct masks {
    uint64_t blank; // space or tab
    uint64_t hash;  // '#'
    uint64_t nul;   // a NUL byte
};

#if defined(__SSE2__)
uint64_t movemask(__m128i bytes, int shift) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << shift;
}

masks classify(const char *p) {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), hash = _mm_set1_epi8('#'),
                  zero = _mm_setzero_si128();
    masks m{0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        m.blank |= movemask(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)), 16 * i);
        m.hash |= movemask(_mm_cmpeq_epi8(v, hash), 16 * i);
        m.nul |= movemask(_mm_cmpeq_epi8(v, zero), 16 * i);
    }
    return m;
}
#else
masks classify(const char *p) {
    masks m{0, 0, 0};
    for (uint32_t i = 0; i < window; ++i) {
        uint64_t bit = uint64_t(1) << i;
        if (p[i] == ' ' || p[i] == '\t') m.blank |= bit;
        if (p[i] == '#') m.hash |= bit;
        if (p[i] == '\0') m.nul |= bit;
    }
    return m;
}
#endif

// Offsets in the line of the fields found, each from its first byte to the
// byte after it.  One field more than an entry may have is enough to tell
// that a line has too many.
constexpr uint32_t fields_max = 2 + SERVENT_ALIASES_MAX + 1;

struct fields {
    uint32_t count = 0;
    uint16_t start[fields_max], end[fields_max];
    bool nul = false; // a field holds a NUL byte, which would cut it short

    void open(uint32_t at) {
        if (count < fields_max) start[count] = static_cast<uint16_t>(at);
        count++;
    }
    void close(uint32_t at) {
        if (count <= fields_max) end[count - 1] = static_cast<uint16_t>(at);
    }
};

// Cuts the fields out of `line[0, length)`, up to the first '#'.  A window
// that would run past the state's buffer is classified from a copy.
fields split_fields(const servent_state &state, const char *line, uint32_t length) {
    fields f;
    const char *buffer_end = state._buf + sizeof state._buf;
    uint64_t carry = 0; // the byte before the window is part of a field
    for (uint32_t at = 0; at < length; at += window) {
        masks m;
        if (buffer_end - (line + at) >= static_cast<ptrdiff_t>(window)) {
            m = classify(line + at);
        } else {
            char copy[window] = {};
            memcpy(copy, line + at, static_cast<size_t>(buffer_end - (line + at)));
            m = classify(copy);
        }
        uint32_t left = length - at;
        uint64_t valid = left >= window ? ~uint64_t(0) : (uint64_t(1) << left) - 1;
        if (uint64_t hash = m.hash & valid) {
            valid &= (hash & -hash) - 1; // the bytes before the first '#'
            length = at + static_cast<uint32_t>(__builtin_ctzll(hash));
        }
        f.nul = f.nul || (m.nul & valid) != 0;
        uint64_t inside = ~m.blank & valid;
        uint64_t before = inside << 1 | carry;
        uint64_t starts = inside & ~before, ends = ~inside & before;
        // Starts and ends alternate, beginning with the end of a field that
        // the window before left open.
        if (carry && ends) {
            f.close(at + static_cast<uint32_t>(__builtin_ctzll(ends)));
            ends &= ends - 1;
        }
        for (; starts; starts &= starts - 1) {
            f.open(at + static_cast<uint32_t>(__builtin_ctzll(starts)));
            if (ends) {
                f.close(at + static_cast<uint32_t>(__builtin_ctzll(ends)));
                ends &= ends - 1;
            }
        }
        carry = inside >> 63;
        if (valid != ~uint64_t(0)) break; // the entry part ends in this window
    }
    if (carry) f.close(length);
    return f;
}

// A decimal number from 0 to 65535, and nothing else.
bool parse_port(const char *digits, const char *end, unsigned &port) {
    if (digits == end) return false;
    unsigned value = 0;
    for (const char *p = digits; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 65535) return false;
    }
    port = value;
    return true;
}

int wire_port(unsigned number) {
    unsigned char bytes[2] = {static_cast<unsigned char>(number >> 8),
                              static_cast<unsigned char>(number)};
    uint16_t wire;
    memcpy(&wire, bytes, sizeof wire);
    return wire;
}

line_status parse_fields(servent_state &state, servent &entry) {
    char *line = state._buf + state._line;
    uint32_t length = state._len;
    if (length > 0 && line[length - 1] == '\r') --length;
    fields f = split_fields(state, line, length);
    if (f.count == 0) return line_status::blank;
    if (f.count == 1) return f.nul ? line_status::nul_byte : line_status::no_port;
    if (f.count > 2 + SERVENT_ALIASES_MAX) return line_status::too_many_aliases;
    if (f.nul) return line_status::nul_byte;

    bool names_fit = true;
    for (uint32_t i = 0; i < f.count; ++i) {
        line[f.end[i]] = '\0';
        names_fit = names_fit && (i == 1 || f.end[i] - f.start[i] <= SERVENT_NAME_MAX);
    }
    for (uint32_t i = 2; i < f.count; ++i) state._aliases[i - 2] = line + f.start[i];
    state._aliases[f.count - 2] = nullptr;

    char *port_proto = line + f.start[1], *proto_end = line + f.end[1];
    char *slash = static_cast<char *>(memchr(port_proto, '/', f.end[1] - f.start[1]));
    if (slash == nullptr || slash + 1 == proto_end) return line_status::no_proto;
    unsigned port;
    if (!parse_port(port_proto, slash, port)) return line_status::bad_port;
    if (proto_end - (slash + 1) > SERVENT_NAME_MAX) return line_status::proto_too_long;
    if (!names_fit) return line_status::name_too_long;

    entry.s_name = line + f.start[0];
    entry.s_aliases = state._aliases;
    entry.s_port = wire_port(port);
    entry.s_proto = slash + 1;
    return line_status::entry;
}

} // namespace

line_status parse_servent_line(servent_state &state, servent &entry) noexcept {
    if (state._toolong || state._len > SERVENT_LINE_MAX) return line_status::too_long;
    return parse_fields(state, entry);
}

const char *describe(line_status status) noexcept {
    switch (status) {
    case line_status::entry:
        return "entry";
    case line_status::blank:
        return "blank line";
    case line_status::too_long:
        return "line longer than " SERVDB_STR(SERVENT_LINE_MAX) " bytes";
    case line_status::nul_byte:
        return "NUL byte in entry";
    case line_status::no_port:
        return "missing port/protocol";
    case line_status::bad_port:
        return "bad port (not a number from 0 to 65535)";
    case line_status::no_proto:
        return "missing protocol";
    case line_status::proto_too_long:
        return "protocol name longer than " SERVDB_STR(SERVENT_NAME_MAX) " bytes cannot be keyed";
    case line_status::name_too_long:
        return "name or alias longer than " SERVDB_STR(SERVENT_NAME_MAX) " bytes";
    case line_status::too_many_aliases:
        return "more than " SERVDB_STR(SERVENT_ALIASES_MAX) " aliases";
    }
    return "unknown";
}

} // namespace servdb

extern "C" servent *_servent_parseline(servent_state *state, servent *entry) noexcept {
    return servdb::parse_servent_line(*state, *entry) == servdb::line_status::entry ? entry
                                                                                    : nullptr;
}
