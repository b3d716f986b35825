// Parsing a line of the services text file in place: each field is
// NUL-terminated where it ends, so the entry points into the state's buffer.

#include <string.h>

#include "servent_line.h"
#include "servent_source.h"

#define SERVDB_STR2(x) #x
#define SERVDB_STR(x) SERVDB_STR2(x)

namespace servdb {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The fields of one line, between `next` and `end`.
struct fields {
    char *next;
    char *end;
};

char *skip_blanks(fields &f) {
    while (f.next < f.end && is_blank(*f.next)) ++f.next;
    return f.next < f.end ? f.next : nullptr;
}

// Takes the next field, NUL-terminated; null when there is none.  Sets
// `status` when the field holds a NUL byte, which would cut it short.
char *take_field(fields &f, line_status &status) {
    char *start = skip_blanks(f);
    if (start == nullptr) return nullptr;
    char *p = start;
    while (p < f.end && !is_blank(*p)) {
        if (*p == '\0') status = line_status::nul_byte;
        ++p;
    }
    *p = '\0';
    f.next = p < f.end ? p + 1 : p;
    return start;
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

// The part of the current line before its comment and its trailing CR.
fields entry_part(servent_state &state) {
    char *line = state._buf + state._line;
    char *end = line + state._len;
    if (end > line && end[-1] == '\r') --end;
    if (char *hash = static_cast<char *>(memchr(line, '#', static_cast<size_t>(end - line))))
        end = hash;
    return {line, end};
}

line_status parse_fields(fields f, servent_state &state, servent &entry) {
    line_status status = line_status::entry;
    char *name = take_field(f, status);
    if (name == nullptr) return line_status::blank;
    char *port_proto = take_field(f, status);
    if (port_proto == nullptr) return status == line_status::entry ? line_status::no_port : status;

    bool names_fit = strlen(name) <= SERVENT_NAME_MAX;
    size_t aliases = 0;
    while (char *alias = take_field(f, status)) {
        if (aliases == SERVENT_ALIASES_MAX) return line_status::too_many_aliases;
        names_fit = names_fit && strlen(alias) <= SERVENT_NAME_MAX;
        state._aliases[aliases++] = alias;
    }
    if (status != line_status::entry) return status;
    state._aliases[aliases] = nullptr;

    char *slash = strchr(port_proto, '/');
    if (slash == nullptr || slash[1] == '\0') return line_status::no_proto;
    unsigned port;
    if (!parse_port(port_proto, slash, port)) return line_status::bad_port;
    if (strlen(slash + 1) > SERVENT_NAME_MAX) return line_status::proto_too_long;
    if (!names_fit) return line_status::name_too_long;

    entry.s_name = name;
    entry.s_aliases = state._aliases;
    entry.s_port = wire_port(port);
    entry.s_proto = slash + 1;
    return line_status::entry;
}

} // namespace

line_status parse_servent_line(servent_state &state, servent &entry) noexcept {
    if (state._toolong || state._len > SERVENT_LINE_MAX) return line_status::too_long;
    return parse_fields(entry_part(state), state, entry);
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
