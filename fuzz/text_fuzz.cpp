// SPDX-License-Identifier: MIT
// The text source on arbitrary bytes: each input is a services file, looked
// up through _getservbyport_r, once per lookup and kept open across them, for
// the ports and protocols of the entries in it and for ports drawn from its
// first bytes, and through _getservbyname_r for their names and aliases.  Every answer must be the
// one a plain reading of the line format, written here from its description, gives.
#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.h"
#include "servdb.h"
#include "support/lookup.h"

namespace servdb::fuzz {
namespace {

constexpr size_t max_queries = 48;

struct entry {
    std::string line; // as test::entry_line prints it
    unsigned port;
    std::string proto;
    std::vector<std::string> names; // the official name, then the aliases
};

std::vector<std::string_view> fields_of(std::string_view s) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < s.size()) {
        at = s.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        size_t end = std::min(s.find_first_of(" \t", at), s.size());
        fields.push_back(s.substr(at, end - at));
        at = end;
    }
    return fields;
}

std::optional<unsigned> port_of(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + unsigned(c - '0');
        if (port > 65535) return std::nullopt;
    }
    return port;
}

// name port/protocol [alias ...] [# comment], one CR before the newline
// ignored; over SERVENT_LINE_MAX bytes before the comment (the CR counted),
// a NUL byte in a field, more than SERVENT_ALIASES_MAX aliases or a name
// over SERVENT_NAME_MAX bytes makes it no entry.
std::optional<entry> parse(std::string_view line) {
    if (line.substr(0, line.find('#')).size() > SERVENT_LINE_MAX) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('#'));
    auto fields = fields_of(line);
    if (fields.size() < 2 || fields.size() - 2 > SERVENT_ALIASES_MAX) return std::nullopt;
    for (std::string_view f : fields)
        if (f.find('\0') != std::string_view::npos) return std::nullopt;
    size_t slash = fields[1].find('/');
    if (slash == std::string_view::npos || slash + 1 == fields[1].size()) return std::nullopt;
    auto port = port_of(fields[1].substr(0, slash));
    std::string_view proto = fields[1].substr(slash + 1);
    if (!port || proto.size() > SERVENT_NAME_MAX) return std::nullopt;
    std::string printed =
        std::string(fields[0]) + " " + std::to_string(*port) + "/" + std::string(proto);
    if (fields[0].size() > SERVENT_NAME_MAX) return std::nullopt;
    std::vector<std::string> names{std::string(fields[0])};
    for (size_t i = 2; i < fields.size(); ++i) {
        if (fields[i].size() > SERVENT_NAME_MAX) return std::nullopt;
        printed += " " + std::string(fields[i]);
        names.emplace_back(fields[i]);
    }
    return entry{printed, *port, std::string(proto), names};
}

std::vector<entry> entries_of(std::string_view text) {
    std::vector<entry> entries;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        if (auto e = parse(text.substr(0, newline))) entries.push_back(*e);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return entries;
}

// A lookup by port, or by name when `name` is set.
struct query {
    unsigned port;
    std::optional<std::string> proto;
    std::optional<std::string> name;
};

bool answers(const entry &e, const query &q) {
    if (q.proto && *q.proto != e.proto) return false;
    if (!q.name) return e.port == q.port;
    return std::find(e.names.begin(), e.names.end(), *q.name) != e.names.end();
}

std::string expected(const std::vector<entry> &entries, const query &q) {
    for (const entry &e : entries)
        if (answers(e, q)) return e.line;
    return "-";
}

// Each name of the first entries, with and without their protocol.
void add_name_queries(const std::vector<entry> &entries, std::vector<query> &queries) {
    for (size_t i = 0; i < entries.size() && queries.size() < 2 * max_queries; ++i)
        for (size_t n = 0; n < entries[i].names.size() && n < 3; ++n) {
            queries.push_back({0, entries[i].proto, entries[i].names[n]});
            queries.push_back({0, std::nullopt, entries[i].names[n]});
        }
}

std::vector<query> queries_for(const std::vector<entry> &entries, const uint8_t *data,
                               size_t size) {
    std::vector<query> queries;
    for (size_t i = 0; i < entries.size() && queries.size() < max_queries; ++i) {
        queries.push_back({entries[i].port, entries[i].proto, std::nullopt});
        queries.push_back({entries[i].port, std::nullopt, std::nullopt});
    }
    if (size >= 2) {
        unsigned port = unsigned(data[0]) << 8 | data[1];
        queries.push_back({port, std::nullopt, std::nullopt});
        queries.push_back({port, "tcp", std::nullopt});
    }
    add_name_queries(entries, queries);
    return queries;
}

std::string answer(servent_state &state, const query &q) {
    const char *proto = q.proto ? q.proto->c_str() : nullptr;
    if (!q.name) return test::lookup(state, q.port, proto);
    servent entry;
    return test::entry_line(_getservbyname_r(q.name->c_str(), proto, &entry, &state));
}

void check(servent_state &state, const std::vector<entry> &entries, const query &q) {
    std::string got = answer(state, q);
    std::string want = expected(entries, q);
    if (got != want)
        broken((q.name ? *q.name : std::to_string(q.port)) + "/" + q.proto.value_or("(any)") +
               " gave '" + got + "', not '" + want + "'" +
               (state.flags & SERVENT_KEEPOPEN ? " (kept open)" : ""));
}

} // namespace
} // namespace servdb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace servdb::fuzz;
    static const std::string path = servdb::fuzz::scratch().file("services");
    write_bytes(path, data, size);
    auto entries = entries_of(std::string_view(reinterpret_cast<const char *>(data), size));

    static servent_state once, kept; // large: kept off the stack
    once = servent_state{};
    once.file_path = path.c_str();
    kept = once;
    kept.flags = SERVENT_KEEPOPEN;
    for (const query &q : queries_for(entries, data, size)) {
        check(once, entries, q);
        check(kept, entries, q);
    }
    _endservent_r(&kept);
    return 0;
}
