// SPDX-License-Identifier: MIT
// The builder on arbitrary services files: the command's own `servdb build`
// runs in-process on each input, and then every port and protocol that a
// scan of the file finds must come back identical from the database, with
// and without the protocol, as must ports the file does not have; the
// first names by name; and the whole list in order.  Then `servdb dump`
// of the database, built again, must list the very same entries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "scratch.h"
#include "servdb.h"
#include "support/lookup.h"

namespace servdb::fuzz {
namespace {

using port_proto = std::pair<unsigned, std::string>;

// The ports and protocols of the entries a scan of the file finds: the
// library's enumeration of the file alone.
std::set<port_proto> scanned(const std::string &path) {
    std::set<port_proto> found;
    static servent_state state; // large: kept off the stack
    state = servent_state{};
    state.file_path = path.c_str();
    servent entry{};
    while (_getservent_r(&entry, &state) != nullptr)
        found.emplace(ntohs(static_cast<uint16_t>(entry.s_port)), entry.s_proto);
    return found;
}

std::string look_up(const char *db, const char *file, unsigned port, const char *proto) {
    static servent_state state;
    state = servent_state{};
    state.db_path = db;
    state.file_path = file;
    return test::lookup(state, port, proto);
}

void agree(const std::string &db, const std::string &text, unsigned port, const char *proto) {
    std::string from_db = look_up(db.c_str(), nullptr, port, proto);
    std::string from_text = look_up(nullptr, text.c_str(), port, proto);
    if (from_db != from_text)
        broken(std::to_string(port) + "/" + (proto ? proto : "(any)") + ": database '" + from_db +
               "', text '" + from_text + "'");
}

// The names and aliases of the first entries, each with the first entry of
// the list that has it, whatever its protocol, and with its own protocol.
void agree_by_name(const std::string &db, const std::string &path) {
    static servent_state text, from_db;
    text = servent_state{};
    from_db = servent_state{};
    from_db.db_path = db.c_str();
    from_db.flags = SERVENT_KEEPOPEN;
    text.flags = SERVENT_KEEPOPEN;
    std::map<std::pair<std::string, std::string>, std::string> first;
    text.file_path = path.c_str();
    _setservent_r(1, &text);
    servent entry{};
    for (int n = 0; n < 64 && _getservent_r(&entry, &text); ++n) {
        std::string line = test::entry_line(&entry);
        std::vector<std::string> names{entry.s_name};
        for (char **alias = entry.s_aliases; *alias; ++alias) names.push_back(*alias);
        for (const std::string &name : names) {
            first.emplace(std::pair(name, std::string(entry.s_proto)), line);
            first.emplace(std::pair(name, std::string()), line);
        }
    }
    _endservent_r(&text);
    for (const auto &[key, line] : first) {
        const char *proto = key.second.empty() ? nullptr : key.second.c_str();
        servent found{};
        std::string answer =
            test::entry_line(_getservbyname_r(key.first.c_str(), proto, &found, &from_db));
        if (answer != line)
            broken("name " + key.first + "/" + key.second + ": database '" + answer +
                   "', first entry '" + line + "'");
    }
    _endservent_r(&from_db);
}

int run(int (*command)(int, char **), std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return command(int(args.size()), argv.data());
}

// `servdb dump` of the database, its standard output sent to `out`.
void dump(const std::string &db, const std::string &out) {
    std::fflush(stdout);
    int saved = dup(1), fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved < 0 || fd < 0 || dup2(fd, 1) < 0) broken("cannot send the dump to " + out);
    int status = run(servdb::cmd::run_dump, {"dump", db});
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    if (status != 0) broken("the dump failed");
}

} // namespace
} // namespace servdb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace servdb::fuzz;
    static const std::string text = scratch().file("services"), db = scratch().file("db");
    write_bytes(text, data, size);
    // Most inputs hold no entry: their database must answer as the file too.
    if (run(servdb::cmd::run_build, {"build", "--allow-empty", "-o", db, text}) != 0)
        broken("the build failed");

    std::set<unsigned> ports;
    for (const auto &[port, proto] : scanned(text)) {
        agree(db, text, port, proto.c_str());
        ports.insert(port);
    }
    if (size >= 2) ports.insert(unsigned(data[0]) << 8 | data[1]);
    for (unsigned port : ports) {
        agree(db, text, port, nullptr);
        agree(db, text, port, "tcp");
    }
    agree_by_name(db, text);

    std::vector<std::string> entries = servdb::test::enumerated(nullptr, text.c_str(), 0);
    if (servdb::test::enumerated(db.c_str(), nullptr, 0) != entries)
        broken("the database lists other entries");
    static const std::string dumped = scratch().file("dumped"), again = scratch().file("again");
    dump(db, dumped);
    if (run(servdb::cmd::run_build, {"build", "--allow-empty", "-q", "-o", again, dumped}) != 0)
        broken("the build of the dump failed");
    if (servdb::test::enumerated(again.c_str(), nullptr, 0) != entries)
        broken("the dump, built again, lists other entries");
    return 0;
}
