#include "format.h"

#include <cstdint>
#include <cstring>

namespace servdb::cmd {

unsigned host_port(int wire) {
    uint16_t bits = static_cast<uint16_t>(wire);
    unsigned char bytes[2];
    std::memcpy(bytes, &bits, sizeof bytes);
    return static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
}

int wire_port(unsigned number) {
    unsigned char bytes[2] = {static_cast<unsigned char>(number >> 8),
                              static_cast<unsigned char>(number)};
    uint16_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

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

void print_entry(std::FILE *out, const servent &entry) {
    std::fprintf(out, "%-21s %u/%s", entry.s_name, host_port(entry.s_port), entry.s_proto);
    for (char **alias = entry.s_aliases; *alias; ++alias) std::fprintf(out, " %s", *alias);
    std::fputc('\n', out);
}

} // namespace servdb::cmd
