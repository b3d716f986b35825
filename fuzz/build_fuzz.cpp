// The builder on arbitrary services files: the command's own `servdb build`
// runs in-process on each input, and then every port and protocol that a
// scan of the file finds must come back identical from the database, with
// and without the protocol, as must ports the file does not have.
#include <arpa/inet.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "scratch.h"
#include "servent_line.h"
#include "servent_source.h"
#include "support/lookup.h"

namespace servdb::fuzz {
namespace {

using port_proto = std::pair<unsigned, std::string>;

// The ports and protocols of the entries a scan of the file finds, read
// through the library's text source as a lookup reads it.
std::set<port_proto> scanned(const std::string &path) {
    std::set<port_proto> found;
    static servent_state state; // large: kept off the stack
    state = servent_state{};
    state.file_path = path.c_str();
    _setservent_r(0, &state);
    servent entry{};
    while (_servent_getline(&state) != -1)
        if (_servent_parseline(&state, &entry))
            found.emplace(ntohs(static_cast<uint16_t>(entry.s_port)), entry.s_proto);
    _servent_close(&state);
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

} // namespace
} // namespace servdb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace servdb::fuzz;
    static const std::string text = scratch().file("services"), db = scratch().file("db");
    write_bytes(text, data, size);
    // Most inputs hold no entry: their database must answer as the file too.
    std::string args[] = {"build", "--allow-empty", "-o", db, text};
    char *argv[] = {args[0].data(), args[1].data(), args[2].data(),
                    args[3].data(), args[4].data(), nullptr};
    if (servdb::cmd::run_build(5, argv) != 0) broken("the build failed");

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
    return 0;
}
