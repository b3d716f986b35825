// SPDX-License-Identifier: MIT
// Setting up the database the test build of the module reads, and the
// answers the text scan of the library gives for the same services file.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/run.h"
#include "support/services_db.h"
#include "support/sources.h"

namespace servdb::test {

// Builds `db` from `text` as an administrator does.
inline void build(const std::string &text, const std::string &db) {
    Outcome o = servdb({"build", "-o", db, text});
    ASSERT_EQ(o.status, 0) << o.err;
}

// The fixture services file and its database, written afresh before the
// module's first look, by the builder's compiler in this process: so that
// the tests that need nothing more run where the command cannot be started
// (the tests of another architecture, run under an emulator).
inline void install_fixture(const std::string &services = read_file(NSS_SERVICES)) {
    std::filesystem::create_directories(fixture_dir);
    std::filesystem::remove_all(fixture_db);
    write_file(fixture_text, services);
    ASSERT_EQ(write_services_db(fixture_text, fixture_db), 0);
}

// Every query a services file answers: each port with and without its
// protocol, each name and alias with and without it, and a miss of each kind.
struct query {
    bool by_port;
    unsigned port;
    std::string name;
    std::string proto; // "": none
    const char *proto_arg() const { return proto.empty() ? nullptr : proto.c_str(); }
    std::string text() const {
        return (by_port ? std::to_string(port) : name) + "/" + (proto.empty() ? "*" : proto);
    }
};

inline std::vector<query> queries_of(const std::string &text_path) {
    servent_state state{};
    state.file_path = text_path.c_str();
    std::vector<query> queries{
        {true, 9, "", "tcp"}, {false, 0, "no-such-service", ""}, {false, 0, "ssh", "udp"}};
    servent entry{};
    while (const servent *e = _getservent_r(&entry, &state)) {
        unsigned port = ntohs(static_cast<uint16_t>(e->s_port));
        queries.push_back({true, port, "", e->s_proto});
        queries.push_back({true, port, "", ""});
        std::vector<std::string> names{e->s_name};
        for (char **a = e->s_aliases; *a; ++a) names.push_back(*a);
        for (const std::string &n : names) {
            queries.push_back({false, 0, n, e->s_proto});
            queries.push_back({false, 0, n, ""});
        }
    }
    _endservent_r(&state);
    return queries;
}

// The text scan's answer to `q`, in the form of support/lookup.h.
inline std::string scan(const std::string &text_path, const query &q) {
    servent_state state{};
    state.file_path = text_path.c_str();
    servent entry{};
    const servent *e = q.by_port ? _getservbyport_r(htons(static_cast<uint16_t>(q.port)),
                                                    q.proto_arg(), &entry, &state)
                                 : _getservbyname_r(q.name.c_str(), q.proto_arg(), &entry, &state);
    return entry_line(e);
}

inline std::vector<std::string> scan_all(const std::string &text_path) {
    servent_state state{};
    state.file_path = text_path.c_str();
    std::vector<std::string> entries = servdb::test::enumerate(state);
    _endservent_r(&state);
    return entries;
}

} // namespace servdb::test
