// SPDX-License-Identifier: MIT
#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace servdb::cmd {

bool parse_port(const char *text, unsigned &number) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 65535) return false;
    }
    number = value;
    return true;
}

namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The width that `text` takes once escaped.
size_t escaped_width(const char *text) {
    size_t width = 0;
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        width += is_control(c) ? 4 : 1;
    }
    return width;
}

} // namespace

void print_escaped(std::FILE *out, const char *text) {
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_control(c))
            std::fprintf(out, "\\x%02x", c);
        else
            std::fputc(c, out);
    }
}

std::string escaped(const char *text) {
    std::string shown;
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_control(c)) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

void print_entry(std::FILE *out, const servent &entry) {
    print_escaped(out, entry.s_name);
    for (size_t width = escaped_width(entry.s_name); width < 21; ++width) std::fputc(' ', out);
    std::fprintf(out, " %u/", host_port(entry.s_port));
    print_escaped(out, entry.s_proto);
    for (char **alias = entry.s_aliases; *alias; ++alias) {
        std::fputc(' ', out);
        print_escaped(out, *alias);
    }
    std::fputc('\n', out);
}

} // namespace servdb::cmd
