// Parsing a line of the services text file in place: each field is
// NUL-terminated where it ends, so the entry points into the state's buffer.
// Every line of a scan that misses is parsed whole, so this is the text
// lookup's inner loop.

#include <stddef.h>
#include <string.h>
#if defined(__SSE2__) && !defined(SERVDB_PORTABLE)
#include <emmintrin.h>
#define SERVDB_SSE2 1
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
    uint64_t slash; // '/'
    uint64_t digit; // '0' to '9'
};

// Classifies the bytes from `p` on, as many 16-byte blocks as hold the
// `left` bytes still to come (at most 64), all readable.
#if defined(SERVDB_SSE2)
uint64_t movemask(__m128i bytes, uint32_t shift) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << shift;
}

masks classify(const char *p, uint32_t left) {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), hash = _mm_set1_epi8('#'),
                  zero = _mm_setzero_si128(), slash = _mm_set1_epi8('/'),
                  digit_0 = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    masks m{0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < window && i < left; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        m.blank |= movemask(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)), i);
        m.hash |= movemask(_mm_cmpeq_epi8(v, hash), i);
        m.nul |= movemask(_mm_cmpeq_epi8(v, zero), i);
        m.slash |= movemask(_mm_cmpeq_epi8(v, slash), i);
        __m128i value = _mm_sub_epi8(v, digit_0); // a digit's value, 0 to 9 unsigned
        m.digit |= movemask(_mm_cmpeq_epi8(_mm_min_epu8(value, nine), value), i);
    }
    return m;
}
#else
masks classify(const char *p, uint32_t left) {
    masks m{0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < window && i < left; ++i) {
        uint64_t bit = uint64_t(1) << i;
        if (p[i] == ' ' || p[i] == '\t') m.blank |= bit;
        if (p[i] == '#') m.hash |= bit;
        if (p[i] == '\0') m.nul |= bit;
        if (p[i] == '/') m.slash |= bit;
        if (p[i] >= '0' && p[i] <= '9') m.digit |= bit;
    }
    return m;
}
#endif

// The same for the last bytes of the buffer, which a 16-byte block read in
// place would overrun.
__attribute__((noinline)) masks classify_copy(const char *p, size_t readable, uint32_t left) {
    char copy[window] = {};
    memcpy(copy, p, readable < window ? readable : window);
    return classify(copy, left);
}

// What the scan of a line finds, field by field as it goes: the NULs that
// end the fields are written and the aliases recorded at once, so no second
// pass over the fields is needed.
struct fields {
    char *line;
    char **aliases;     // the state's list
    uint32_t count = 0; // fields seen, including any beyond an entry's limit
    uint32_t start = 0; // of the field being scanned
    uint32_t name = 0, name_end = 0, port = 0, port_end = 0;
    bool nul = false;    // a field holds a NUL byte, which would cut it short
    bool fits = true;    // no name or alias is over SERVENT_NAME_MAX
    masks first{};       // of the first 64 bytes, where the port nearly always is
    size_t readable = 0; // bytes from the line's start to the buffer's end

    void open(uint32_t at) {
        start = at;
        if (count == 0) name = at;
        if (count == 1) port = at;
        if (count >= 2 && count - 2 < SERVENT_ALIASES_MAX) aliases[count - 2] = line + at;
        count++;
    }
    void close(uint32_t at) {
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

// Cuts the fields out of `line[0, length)`, up to the first '#'.  A window
// that would run past the state's buffer is classified from a copy.
void split_fields(const servent_state &state, fields &f, uint32_t length) {
    const char *line = f.line;
    const char *buffer_end = state._buf + sizeof state._buf;
    f.readable = static_cast<size_t>(buffer_end - line);
    uint64_t carry = 0; // the byte before the window is part of a field
    for (uint32_t at = 0; at < length; at += window) {
        uint32_t left = length - at;
        size_t readable = static_cast<size_t>(buffer_end - (line + at));
        masks m = readable >= window ? classify(line + at, left)
                                     : classify_copy(line + at, readable, left);
        if (at == 0) f.first = m;
        uint64_t valid = below(left);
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
}

// Splits a `port/protocol` field at its first '/' and reads the port, a
// decimal number from 0 to 65535 and nothing else.
line_status parse_port_proto(char *field, char *end, unsigned &port, char *&proto) {
    uint32_t value = 0;
    bool bad = false;
    char *p = field;
    for (; p < end && *p != '/'; ++p) {
        uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
        value = value * 10 + digit;
        bad = bad || digit > 9 || value > 65535;
    }
    if (p + 1 >= end) return line_status::no_proto;
    if (p == field || bad) return line_status::bad_port;
    port = value;
    proto = p + 1;
    return line_status::entry;
}

// The value of the n decimal digits (1 to 8) at `digits`, which are followed
// by at least 8 - n readable bytes: the digits are loaded as one word, put
// behind leading zeros, and combined pairwise in three multiplications.
uint32_t eight_digits(const char *digits, uint32_t n) {
    uint64_t word;
    memcpy(&word, digits, sizeof word);
    word = (word - 0x3030303030303030u) << (8 * (8 - n)); // the first digit is the low byte
    word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ffu;
    word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffffu;
    return static_cast<uint32_t>((word * 10000 + (word >> 32)) & 0xffffffffu);
}

// The value of a longer run of digits, which only leading zeros keep small;
// anything over 65535 is reported as 65536.
uint32_t many_digits(const char *digits, const char *end) {
    uint32_t value = 0;
    for (const char *p = digits; p < end && value <= 65535; ++p)
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    return value > 65535 ? 65536 : value;
}

// The value of the n digits at `digits`, `readable` bytes before the end of
// the buffer.
uint32_t digits_value(const char *digits, uint32_t n, size_t readable) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n <= 8 && readable >= 8) return eight_digits(digits, n);
#endif
    return many_digits(digits, digits + n);
}

// The same for a field inside the first window, from its masks: the slash
// and the digits are found without a loop over the bytes.
line_status parse_port_proto(char *line, const fields &f, unsigned &port, char *&proto) {
    uint32_t start = f.port, end = f.port_end;
    if (end > window) return parse_port_proto(line + start, line + end, port, proto);
    uint64_t slashes = f.first.slash & below(end) & ~below(start);
    if (slashes == 0) return line_status::no_proto;
    auto slash = static_cast<uint32_t>(__builtin_ctzll(slashes));
    if (slash + 1 == end) return line_status::no_proto;
    uint64_t number = below(slash) & ~below(start);
    if (number == 0 || (f.first.digit & number) != number) return line_status::bad_port;
    uint32_t value = digits_value(line + start, slash - start, f.readable - start);
    if (value > 65535) return line_status::bad_port;
    port = value;
    proto = line + slash + 1;
    return line_status::entry;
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
    if (length > SERVENT_LINE_MAX) {
        // The limit is on the entry: a comment may run on however long.
        const void *hash = memchr(line, '#', SERVENT_LINE_MAX + 1);
        if (hash == nullptr) return line_status::too_long;
        length = static_cast<uint32_t>(static_cast<const char *>(hash) - line);
    } else if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    fields f{line, state._aliases};
    split_fields(state, f, length);
    if (f.count == 0) return line_status::blank;
    if (f.count == 1) return f.nul ? line_status::nul_byte : line_status::no_port;
    if (f.count > 2 + SERVENT_ALIASES_MAX) return line_status::too_many_aliases;
    if (f.nul) return line_status::nul_byte;
    state._aliases[f.count - 2] = nullptr;

    unsigned port;
    char *proto;
    line_status status = parse_port_proto(line, f, port, proto);
    if (status != line_status::entry) return status;
    if (line + f.port_end - proto > SERVENT_NAME_MAX) return line_status::proto_too_long;
    if (!f.fits) return line_status::name_too_long;

    entry.s_name = line + f.name;
    entry.s_aliases = state._aliases;
    entry.s_port = wire_port(port);
    entry.s_proto = proto;
    return line_status::entry;
}

} // namespace

line_status parse_servent_line(servent_state &state, servent &entry) noexcept {
    return parse_fields(state, entry);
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

extern "C" servent *_servent_parseline(servent_state *state, servent *entry) noexcept {
    return servdb::parse_servent_line(*state, *entry) == servdb::line_status::entry ? entry
                                                                                    : nullptr;
}
