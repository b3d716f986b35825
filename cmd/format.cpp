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

} // namespace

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

void print_escaped(std::FILE *out, const char *text) {
    std::fputs(escaped(text).c_str(), out);
}

// The name padded to 21 columns, as getent lays entries out; a longer one
// is followed by a single space.
void print_entry(std::FILE *out, const servent &entry) {
    std::fprintf(out, "%-21s %u/", escaped(entry.s_name).c_str(), host_port(entry.s_port));
    print_escaped(out, entry.s_proto);
    for (char **alias = entry.s_aliases; *alias; ++alias) {
        std::fputc(' ', out);
        print_escaped(out, *alias);
    }
    std::fputc('\n', out);
}

} // namespace servdb::cmd
