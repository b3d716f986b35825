// SPDX-License-Identifier: MIT
// A database is never staler than the services file it was built from.
// This program's default sources are a database and a services file in a
// directory of its own (DEFAULT_DB, DEFAULT_FILE), so that a state naming
// no source uses them as it would use the configured ones.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "netdb/db/freshness.h"
#include "netdb/db/reader.h"
#include "netdb/sources.h"
#include "netdb/state.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"

namespace {
const char *counted_path = nullptr;
long stats_of_counted = 0;
} // namespace

// The stats of the services file, counted: stat is replaced for this program.
extern "C" int stat(const char *path, struct stat *buf) noexcept {
    if (counted_path != nullptr && std::strcmp(path, counted_path) == 0) ++stats_of_counted;
    return int(syscall(SYS_newfstatat, AT_FDCWD, path, buf, 0));
}

namespace servdb::test {
namespace {

const std::string db = DEFAULT_DB, text = DEFAULT_FILE;

class StaleSource : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(std::filesystem::path(db).parent_path());
        write_services(text, "ssh 22/tcp\nhttp 80/tcp www\n", db);
    }
    void TearDown() override {
        std::filesystem::remove(db);
        std::filesystem::remove(text);
    }

    // Adds an entry to the services file in place, as an editor may.
    void edit() {
        write_file(text, "ssh 22/tcp\nhttp 80/tcp www\nmyapp 12345/tcp\n");
        // The same size and second would still differ in the nanoseconds;
        // make sure of the change whatever the file system's resolution.
        struct stat st;
        ASSERT_EQ(stat(text.c_str(), &st), 0);
        timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, text.c_str(), times, 0), 0);
    }
};

TEST_F(StaleSource, AFreshDatabaseAnswers) {
    servent_state state{};
    state.flags = SERVENT_KEEPOPEN;
    EXPECT_EQ(lookup(state, 80, "tcp"), "http 80/tcp www");
    EXPECT_EQ(state.flags & SERVENT_DB, SERVENT_DB);
    EXPECT_EQ(db_error(state), 0);
    _endservent_r(&state);
}

TEST_F(StaleSource, AfterAnEditTheFileAnswers) {
    edit();
    servent_state state{};
    EXPECT_EQ(lookup(state, 12345, "tcp"), "myapp 12345/tcp");
    EXPECT_EQ(lookup_name(state, "myapp", nullptr), "myapp 12345/tcp");
    EXPECT_EQ(db_error(state), ESTALE);
}

// touch -d, cp -p, rsync -t and touch -r put a file's old modification time
// back; its change time still moves.
TEST_F(StaleSource, ASameSizeEditWithItsOldTimesPutBackIsSeen) {
    struct stat built;
    ASSERT_EQ(stat(text.c_str(), &built), 0);
    // A change within the clock tick of the last one before the build can
    // keep its change time; the edit comes after that tick.
    for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                         now.tv_sec * 1000000000 + now.tv_nsec <=
                             built.st_ctim.tv_sec * 1000000000 + built.st_ctim.tv_nsec;)
        usleep(1000);
    write_file(text, "ssh 22/tcp\nhttp 80/udp www\n");
    timespec times[2] = {built.st_atim, built.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, text.c_str(), times, 0), 0);
    struct stat edited;
    ASSERT_EQ(stat(text.c_str(), &edited), 0);
    ASSERT_EQ(edited.st_size, built.st_size);
    ASSERT_EQ(edited.st_ino, built.st_ino);
    ASSERT_EQ(edited.st_mtim.tv_nsec, built.st_mtim.tv_nsec);

    servent_state state{};
    EXPECT_EQ(lookup(state, 80, "udp"), "http 80/udp www");
    EXPECT_EQ(servdb::priv(&state)->_db_error, ESTALE);
}

// Callers making one lookup per call with a new state each time share the
// process's look at the services file for a second: not a stat per call.
// An edit is still seen a second later at the latest.
TEST_F(StaleSource, OneCallLookupsLookAtTheServicesFileOnceASecond) {
    counted_path = text.c_str();
    constexpr int calls = 20;
    for (int i = 0; i < calls; ++i) {
        servent_state state{};
        EXPECT_EQ(lookup(state, 80, "tcp"), "http 80/tcp www");
    }
    EXPECT_GE(stats_of_counted, 1);
    EXPECT_LT(stats_of_counted, calls / 2);
    edit();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    servent_state state{};
    EXPECT_EQ(lookup(state, 12345, "tcp"), "myapp 12345/tcp");
    counted_path = nullptr;
}

TEST_F(StaleSource, AStateNamingTheDatabaseGetsItAsItIs) {
    edit();
    servent_state state{};
    state.db_path = db.c_str();
    EXPECT_EQ(lookup(state, 12345, "tcp"), "-");
    EXPECT_EQ(lookup(state, 80, "tcp"), "http 80/tcp www");
}

// By port and by name alike: a kept database's lookups by name take a
// shorter way in than _setservent_r, which must still look at the file.
TEST_F(StaleSource, KeptOpenTheSourceIsCheckedOnceASecond) {
    const struct {
        const char *kind;
        std::function<std::string(servent_state &)> added, kept;
    } kinds[] = {
        {"port", [](servent_state &s) { return lookup(s, 12345, "tcp"); },
         [](servent_state &s) { return lookup(s, 80, "tcp"); }},
        {"name", [](servent_state &s) { return lookup_name(s, "myapp", "tcp"); },
         [](servent_state &s) { return lookup_name(s, "www", nullptr); }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        write_services(text, "ssh 22/tcp\nhttp 80/tcp www\n", db);
        servent_state state{};
        state.flags = SERVENT_KEEPOPEN;
        ASSERT_EQ(k.kept(state), "http 80/tcp www");
        edit();
        EXPECT_EQ(k.added(state), "-") << "checked less than a second ago";
        EXPECT_EQ(k.kept(state), "http 80/tcp www");
        servdb::priv(&state)->_recheck_at -= 1000000000; // a second later
        EXPECT_EQ(k.added(state), "myapp 12345/tcp");
        EXPECT_EQ(state.flags & SERVENT_TEXTFILE, SERVENT_TEXTFILE);
        _endservent_r(&state);
    }
}

TEST_F(StaleSource, AServicesFileRemovedLeavesNoAnswer) {
    std::filesystem::remove(text);
    servent_state state{};
    EXPECT_EQ(lookup(state, 80, "tcp"), "-");
}

// What a database built from a pipe or standard input stood for may have
// changed since in any way: it is never current.
// Nor does the default database built from a stream answer: the services
// file does, whatever the database holds.
TEST_F(StaleSource, ADatabaseBuiltFromAStreamGivesWayToTheFile) {
    std::string stream = text + ".stream";
    write_file(stream, "sshd 22/tcp\nhttp 80/tcp www\n");
    ASSERT_EQ(write_services_db(stream, db, db_size_max, build_seed(), std::nullopt, true), 0);
    for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
        servent_state state{};
        state.flags = flags;
        EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp") << flags;
        EXPECT_EQ(db_error(state), ESTALE) << flags;
        _endservent_r(&state);
    }
    std::filesystem::remove(stream);
}

TEST(SourceCurrent, ADatabaseBuiltFromNoFileIsNeverCurrent) {
    db_source none{};
    EXPECT_FALSE(source_current(none));
    db_source gone{};
    gone.path_len = 2;
    gone.path[0] = '/', gone.path[1] = 'x';
    EXPECT_FALSE(source_current(gone));
}

} // namespace
} // namespace servdb::test
