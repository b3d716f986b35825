// SPDX-License-Identifier: MIT
// The module keeps one copy of the database across calls and looks at the
// files again at most once a second: a rebuild is used, and an edited
// services file makes lookups fall through, one second after at the latest;
// whatever is done to the database file meanwhile, no process faults.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "module.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/services_db.h"

namespace servdb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One second and a little: the module rechecks once a second at most, by
// the coarse monotonic clock, which a loaded machine moves late: ticks
// behind the fine clock that this sleep follows (ten milliseconds seen, on
// a clock of four-millisecond ticks), and a second by the one can be a
// second less those by the other.
void wait_for_recheck() {
    std::this_thread::sleep_for(1100ms);
}

// The fixture with 22/tcp renamed: what a rebuild after an edit gives.
std::string edited_services() {
    std::string text = read_file(NSS_SERVICES);
    text.replace(text.find("ssh\t\t22/tcp"), 3, "sshd");
    return text;
}

TEST(Fresh, RebuiltDatabaseIsUsedWithinOneSecond) {
    install_fixture();
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    std::string next = fixture_dir + "/next-services";
    write_file(next, edited_services());
    build(next, fixture_db); // written aside and renamed into place
    wait_for_recheck();
    EXPECT_EQ(by_port(22, "tcp"), found("sshd 22/tcp"));
    EXPECT_EQ(by_name("ssh", nullptr), not_found);
}

TEST(Fresh, EditedServicesFileFallsThroughUntilTheRebuild) {
    install_fixture();
    EXPECT_EQ(by_name("ssh", "tcp"), found("ssh 22/tcp"));
    write_file(fixture_text, edited_services());
    wait_for_recheck();
    EXPECT_EQ(by_name("ssh", "tcp"), unavailable);
    EXPECT_EQ(by_port(80, "tcp"), unavailable);
    build(fixture_text, fixture_db);
    wait_for_recheck();
    EXPECT_EQ(by_name("sshd", "tcp"), found("sshd 22/tcp"));
}

// Truncating the file in place, or writing another database over it,
// cannot reach the copy that lookups read: they answer as before until the
// recheck, then from what the file holds.
TEST(Fresh, DatabaseChangedInPlaceNeverFaults) {
    install_fixture();
    std::string first = read_file(fixture_db);
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    fs::resize_file(fixture_db, 0);
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    wait_for_recheck();
    EXPECT_EQ(by_port(22, "tcp"), unavailable);

    std::string next = fixture_dir + "/next-services";
    write_file(next, edited_services());
    build(next, fixture_dir + "/next.cdb");
    {
        std::ofstream in_place(fixture_db, std::ios::binary | std::ios::in | std::ios::out);
        in_place << read_file(fixture_dir + "/next.cdb");
    }
    wait_for_recheck();
    EXPECT_EQ(by_port(22, "tcp"), found("sshd 22/tcp"));
}

// Written over in place by another database of the same size, its
// modification time put back, after lookups have read part of it: a lookup
// answers from the version read so far or is unavailable (the next source
// answers) until the module has taken up the new one, once it has settled;
// then every answer is the new version's.
TEST(Fresh, DatabaseWrittenOverInPlaceAnswersFromOneVersion) {
    constexpr unsigned ports = 2000, read_before = 300;
    fs::create_directories(fixture_dir);
    uint64_t seed = build_seed();
    std::string bytes[2];
    for (int v = 0; v < 2; ++v) {
        std::string text = fixture_dir + "/version-" + std::to_string(v);
        write_file(text, same_size_services(v, ports));
        ASSERT_EQ(write_services_db(text, text + ".cdb", db_size_max, seed), 0);
        bytes[v] = read_file(text + ".cdb");
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    auto line = [](int v, unsigned p) {
        std::string n = std::to_string(10000 + (v == 0 ? p : p % ports + 1));
        return found("svc-" + n + " " + std::to_string(p) + "/tcp alias-" + n);
    };
    fs::remove(fixture_db);
    write_file(fixture_db, bytes[0]);
    wait_for_recheck();
    for (unsigned p = 1; p <= read_before; ++p) ASSERT_EQ(by_port(p, "tcp"), line(0, p));
    write_over_in_place(fixture_db, bytes[1]);
    int phase = 0; // 0: the old version's answers, 1: unavailable, 2: the new version's
    for (unsigned p = 1; p <= ports; ++p) {
        answer a = by_port(p, "tcp");
        if (phase == 0 && a != line(0, p)) phase = 1;
        if (phase == 1 && a != unavailable) phase = 2;
        if (phase == 2) {
            ASSERT_EQ(a, line(1, p)) << "once the new version answers, it alone";
        } else if (phase == 1) {
            ASSERT_EQ(a, unavailable) << p;
        }
    }
    EXPECT_GT(phase, 0) << "the change went unseen";
    wait_for_recheck();
    for (unsigned p = 1; p <= read_before; ++p) EXPECT_EQ(by_port(p, "tcp"), line(1, p));
}

// A child has only the thread that forked; it answers, and rechecks, alone.
TEST(Fresh, ForkedChildAnswersAndRechecks) {
    install_fixture();
    EXPECT_EQ(by_port(22, "tcp"), found("ssh 22/tcp"));
    std::thread busy([] {
        for (int i = 0; i < 2000; ++i) by_name("http", "tcp");
    });
    pid_t pid = fork();
    if (pid == 0) {
        bool before = by_port(22, "tcp") == found("ssh 22/tcp");
        fs::remove(fixture_db);
        wait_for_recheck();
        _exit(before && by_port(22, "tcp") == unavailable ? 0 : 1);
    }
    busy.join();
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace servdb::test
