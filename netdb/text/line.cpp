// SPDX-License-Identifier: MIT
// Parsing a line of the services text file in place: each field is
// NUL-terminated where it ends, so the entry points into the cursor's buffer.
// Every line of a scan that misses is parsed whole, so this is the text
// lookup's inner loop.

#include <stddef.h>
#include <string.h>

#include "netdb/db/port.h"
#include "netdb/text/cursor.h"
#include "netdb/text/line.h"
#include "netdb/text/sse2.h"
#include "netdb/unroll.h"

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
    uint64_t blank;   // space or tab
    uint64_t special; // '#' or a NUL byte: the first one ends the entry or spoils it
};

// Classifies the bytes from `p` on, as many 16-byte blocks as hold the
// `left` bytes still to come (at most 64), all readable.
#if defined(SERVDB_SSE2)
uint64_t movemask(__m128i bytes, uint32_t shift) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << shift;
}

inline __attribute__((always_inline)) masks classify(const char *p, uint32_t left) {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), hash = _mm_set1_epi8('#'),
                  zero = _mm_setzero_si128();
    masks m{0, 0};
    SERVDB_UNROLL(4)
    for (uint32_t i = 0; i < window && i < left; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        m.blank |= movemask(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)), i);
        m.special |= movemask(_mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, zero)), i);
    }
    return m;
}
#else
inline __attribute__((always_inline)) masks classify(const char *p, uint32_t left) {
    masks m{0, 0};
    for (uint32_t i = 0; i < window && i < left; ++i) {
        uint64_t bit = uint64_t(1) << i;
        if (p[i] == ' ' || p[i] == '\t') m.blank |= bit;
        if (p[i] == '#' || p[i] == '\0') m.special |= bit;
    }
    return m;
}
#endif

// The same, not inlined, for the general path.
__attribute__((noinline)) masks classify_any(const char *p, uint32_t left) {
    return classify(p, left);
}

// The same for the last bytes of the buffer, which a 16-byte block read in
// place would overrun.
__attribute__((noinline)) masks classify_copy(const char *p, size_t readable, uint32_t left) {
    char copy[window] = {};
    memcpy(copy, p, readable < window ? readable : window);
    return classify_any(copy, left);
}

// What the scan of a line finds, field by field as it goes: the NULs that
// end the fields are written and the aliases recorded at once, so no second
// pass over the fields is needed.
struct fields {
    char *line;
    char **aliases;     // the cursor's list
    uint32_t count = 0; // fields seen, including any beyond an entry's limit
    uint32_t start = 0; // of the field being scanned
    uint32_t name = 0, name_end = 0, port = 0, port_end = 0;
    bool nul = false;    // a field holds a NUL byte, which would cut it short
    bool fits = true;    // no name or alias is over SERVENT_NAME_MAX
    size_t readable = 0; // bytes from the line's start to the buffer's end

    void begin_field(uint32_t at) {
        start = at;
        if (count == 0) name = at;
        if (count == 1) port = at;
        if (count >= 2 && count - 2 < SERVENT_ALIASES_MAX) aliases[count - 2] = line + at;
        count++;
    }
    void end_field(uint32_t at) {
        if (count > 2 + SERVENT_ALIASES_MAX) return; // the line holds no entry
        line[at] = '\0';
        if (count == 1) name_end = at;
        if (count == 2)
            port_end = at;
        else
            fits = fits && at - start <= SERVENT_NAME_MAX;
    }
};

// The bits of the first n bytes of a window.
uint64_t below(uint32_t n) {
    return n >= window ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// Cuts the fields out of `line[0, length)`, which holds no '#'.  A window
// that would run past the cursor's buffer is classified from a copy.
void split_fields(const text_cursor &state, fields &f, uint32_t length) {
    const char *line = f.line;
    const char *buffer_end = state._buf + sizeof state._buf;
    f.readable = static_cast<size_t>(buffer_end - line);
    uint64_t carry = 0; // the byte before the window is part of a field
    for (uint32_t at = 0; at < length; at += window) {
        uint32_t left = length - at;
        size_t readable = static_cast<size_t>(buffer_end - (line + at));
        masks m = readable >= window ? classify_any(line + at, left)
                                     : classify_copy(line + at, readable, left);
        uint64_t valid = below(left);
        f.nul = f.nul || (m.special & valid) != 0;
        uint64_t inside = ~m.blank & valid;
        uint64_t before = inside << 1 | carry;
        uint64_t starts = inside & ~before, ends = ~inside & before;
        // Starts and ends alternate, beginning with the end of a field that
        // the window before left open.
        if (carry && ends) {
            f.end_field(at + static_cast<uint32_t>(__builtin_ctzll(ends)));
            ends &= ends - 1;
        }
        for (; starts; starts &= starts - 1) {
            f.begin_field(at + static_cast<uint32_t>(__builtin_ctzll(starts)));
            if (ends) {
                f.end_field(at + static_cast<uint32_t>(__builtin_ctzll(ends)));
                ends &= ends - 1;
            }
        }
        carry = inside >> 63;
    }
    if (carry) f.end_field(length);
}

// Over any port: what the digit readers give for bytes that are not the
// digits of a port.
constexpr uint32_t not_a_port = 65536;

// The value of the n bytes (at least one) at `bytes` as a decimal number;
// not_a_port when one is no digit or the value is over 65535.
uint32_t many_digits(const char *bytes, uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) - '0';
        value = value * 10 + digit;
        if (digit > 9 || value > 65535) return not_a_port;
    }
    return value;
}

// A port/protocol field, field[0, length), split at `slash`, the offset of
// its first '/' or `length` when it has none, with `value` the port read
// from the bytes before it.
line_status split_port(char *field, uint32_t length, uint32_t slash, uint32_t value, unsigned &port,
                       char *&proto) {
    if (slash + 1 >= length) return line_status::no_proto;
    if (slash == 0 || value > 65535) return line_status::bad_port;
    port = value;
    proto = field + slash + 1;
    return line_status::entry;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint64_t ones = 0x0101010101010101u;

// The value of the first n bytes (1 to 7) of `word`, the first byte the low
// one, as a decimal number, or not_a_port when one is no digit: they are
// checked all at once, put behind leading zeros, and combined pairwise in
// three multiplications.
inline __attribute__((always_inline)) uint32_t word_digits(uint64_t word, uint32_t n) {
    word ^= '0' * ones; // a digit's value in each byte that holds a digit
    uint64_t ours = ~uint64_t(0) >> (8 * (8 - n));
    // Bytes 0 to 9, and only they, keep their high half clear when 6 is added.
    if (((word | (word + 6 * ones)) & 0xf0 * ones & ours) != 0) return not_a_port;
    word <<= 8 * (8 - n);
    word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ffu;
    word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffffu;
    return static_cast<uint32_t>((word * 10000 + (word >> 32)) & 0xffffffffu);
}
#endif

// Splits a `port/protocol` field, field[0, length), at its first '/' and
// reads the port; `readable` bytes from `field` to the end of the buffer.
// A port is short: its digits and its slash are nearly always among the
// field's first 8 bytes, and read from one word.
inline __attribute__((always_inline)) line_status
parse_port_proto(char *field, uint32_t length, size_t readable, unsigned &port, char *&proto) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (readable >= 8) {
        uint64_t word;
        memcpy(&word, field, sizeof word);
        uint64_t slashes = word ^ '/' * ones; // a slash is a zero byte
        // The lowest byte marked is the first zero one; those above may be
        // marked by a borrow.
        if (uint64_t zeros = (slashes - ones) & ~slashes & 0x80 * ones) {
            auto slash = static_cast<uint32_t>(__builtin_ctzll(zeros)) / 8;
            if (slash > length) slash = length;
            uint32_t value = slash == 0 ? 0 : word_digits(word, slash);
            return split_port(field, length, slash, value, port, proto);
        }
    }
#else
    (void)readable;
#endif
    const void *at = memchr(field, '/', length);
    auto slash = at ? static_cast<uint32_t>(static_cast<const char *>(at) - field) : length;
    return split_port(field, length, slash, many_digits(field, slash), port, proto);
}

line_status fill_entry(servent &entry, char *name, char **aliases, unsigned port, char *proto) {
    entry.s_name = name;
    entry.s_aliases = aliases;
    entry.s_port = wire_port(port);
    entry.s_proto = proto;
    return line_status::entry;
}

// A line of any length, or near the end of the buffer.
__attribute__((noinline)) line_status parse_long(text_cursor &state, servent &entry, char *line,
                                                 uint32_t length) {
    if (const void *hash = memchr(line, '#', length))
        length = static_cast<uint32_t>(static_cast<const char *>(hash) - line);
    fields f{line, state._aliases};
    split_fields(state, f, length);
    if (f.count == 0) return line_status::blank;
    if (f.count == 1) return f.nul ? line_status::nul_byte : line_status::no_port;
    if (f.count > 2 + SERVENT_ALIASES_MAX) return line_status::too_many_aliases;
    if (f.nul) return line_status::nul_byte;
    state._aliases[f.count - 2] = nullptr;

    unsigned port;
    char *proto;
    line_status status =
        parse_port_proto(line + f.port, f.port_end - f.port, f.readable - f.port, port, proto);
    if (status != line_status::entry) return status;
    if (line + f.port_end - proto > SERVENT_NAME_MAX) return line_status::proto_too_long;
    if (!f.fits) return line_status::name_too_long;
    return fill_entry(entry, line + f.name, state._aliases, port, proto);
}

// Fields of such a line fit every limit on names and aliases.
static_assert(window <= SERVENT_NAME_MAX && window / 2 <= 2 + SERVENT_ALIASES_MAX);

// A line whose entry part ends inside its first window, `m`: nearly every
// line.  Its fields are cut out of the one set of masks, with no loop but
// over the aliases.
line_status parse_short(text_cursor &state, servent &entry, char *line, uint32_t length,
                        const masks &m) {
    uint64_t special = m.special & below(length);
    uint64_t first = special & -special;
    // A NUL before any '#' lies in a field; without a branch on the comment.
    auto at = static_cast<uint32_t>(__builtin_ctzll(first | uint64_t(1) << 63));
    if ((line[at] == '\0') & (first != 0)) return line_status::nul_byte;
    uint64_t valid = below(length) & (first - 1); // the bytes before the first '#', if any
    uint64_t inside = ~m.blank & valid;
    uint64_t starts = inside & ~(inside << 1), ends = ~inside & (inside << 1);
    if ((starts & (starts - 1)) == 0)
        return starts == 0 ? line_status::blank : line_status::no_port;

    auto name = static_cast<uint32_t>(__builtin_ctzll(starts));
    auto name_end = static_cast<uint32_t>(__builtin_ctzll(ends));
    starts &= starts - 1;
    ends &= ends - 1;
    auto port_start = static_cast<uint32_t>(__builtin_ctzll(starts));
    auto port_end = static_cast<uint32_t>(__builtin_ctzll(ends));
    starts &= starts - 1;
    ends &= ends - 1;
    unsigned port;
    char *proto;
    size_t readable = static_cast<size_t>(state._buf + sizeof state._buf - line);
    line_status status = parse_port_proto(line + port_start, port_end - port_start,
                                          readable - port_start, port, proto);
    if (status != line_status::entry) return status;

    line[name_end] = '\0';
    line[port_end] = '\0';
    char **alias = state._aliases;
    for (; starts; starts &= starts - 1, ends &= ends - 1) {
        *alias++ = line + __builtin_ctzll(starts);
        line[__builtin_ctzll(ends)] = '\0';
    }
    *alias = nullptr;
    return fill_entry(entry, line + name, state._aliases, port, proto);
}

line_status parse_fields(text_cursor &state, servent &entry) {
    char *line = state._buf + state._line;
    uint32_t length = state._len;
    if (length > SERVENT_LINE_MAX) {
        // The limit is on the entry: a comment may run on however long.
        const void *hash = memchr(line, '#', SERVENT_LINE_MAX + 1);
        if (hash == nullptr) return line_status::too_long;
        length = static_cast<uint32_t>(static_cast<const char *>(hash) - line);
    } else if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    if (state._buf + sizeof state._buf - line >= window) {
        masks m = classify(line, window);
        if (length < window || (m.special & below(length)) != 0)
            return parse_short(state, entry, line, length, m);
    }
    return parse_long(state, entry, line, length);
}

} // namespace

line_status parse_servent_line(text_cursor &text, servent &entry) noexcept {
    return parse_fields(text, entry);
}

const char *describe(line_status status) noexcept {
    switch (status) {
    case line_status::entry:
        return "entry";
    case line_status::blank:
        return "blank line";
    case line_status::too_long:
        return "line longer than " SERVDB_STR(SERVENT_LINE_MAX) " bytes before its comment";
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
