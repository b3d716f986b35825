// SPDX-License-Identifier: MIT
#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace servdb::cmd {

// Leaves `number` untouched on failure; leading zeros pass, so "0080" gives 80.
bool parse_port(const char *text, unsigned &number) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Checked after each digit, so `value` never exceeds 655359 and cannot overflow, however
        // long the text.
        if (value > 65535) return false;
    }
    number = value;
    return true;
}

bool is_c1_control(const char *p) {
    unsigned char next = static_cast<unsigned char>(p[1]);
    return static_cast<unsigned char>(p[0]) == 0xc2 && next >= 0x80 && next <= 0x9f;
}

namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Hands `text` to `put` (bytes, count) as it is shown: each byte of a
// control character as \xHH, every other byte as it is.  One encoding for
// what is printed straight to a stream (a listing prints every field of
// every entry, with no copy) and for what is made into a string.
template <typename Put> void each_escaped(const char *text, Put put) {
    auto put_code = [&put](unsigned char c) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        put(code, 4);
    };
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_c1_control(p)) {
            put_code(c);
            put_code(static_cast<unsigned char>(*++p));
        } else if (is_control(c)) {
            put_code(c);
        } else {
            put(p, 1);
        }
    }
}

} // namespace

void print_escaped(std::FILE *out, const char *text) {
    each_escaped(text, [out](const char *bytes, size_t n) { std::fwrite(bytes, 1, n, out); });
}

std::string escaped(const char *text) {
    std::string shown;
    each_escaped(text, [&shown](const char *bytes, size_t n) { shown.append(bytes, n); });
    return shown;
}

// The name padded to 21 columns, as getent lays entries out; a longer one
// is followed by a single space.
void print_entry(std::FILE *out, const servent &entry) {
    size_t width = 0;
    each_escaped(entry.s_name, [out, &width](const char *bytes, size_t n) {
        std::fwrite(bytes, 1, n, out);
        width += n;
    });
    for (; width < 21; ++width) std::fputc(' ', out);
    std::fprintf(out, " %u/", host_port(entry.s_port));
    print_escaped(out, entry.s_proto);
    for (char **alias = entry.s_aliases; *alias; ++alias) {
        std::fputc(' ', out);
        print_escaped(out, *alias);
    }
    std::fputc('\n', out);
}

} // namespace servdb::cmd
