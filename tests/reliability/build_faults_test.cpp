// SPDX-License-Identifier: MIT
// servdb build when the system works against it: input it may not read, a
// directory it may not write, a disk that fills, a kill part way.  A failed
// build says why, exits non-zero, and leaves the old database byte for byte
// and no temporary file; a killed one leaves the old database too, and the
// next build succeeds.  Root ignores permission bits, so the permission
// cases run the command as `nobody`; the read-only and full filesystems are
// mounts in a namespace of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "netdb/db/paths.h"
#include "support/child.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string services(unsigned entries) {
    std::string text;
    for (unsigned i = 0; i < entries; ++i)
        text += "svc-" + std::to_string(i) + " " + std::to_string(i % 65536) + "/proto" +
                std::to_string(i / 65536) + " alias-" + std::to_string(i) + "\n";
    return text;
}

std::string db_lookup(const std::string &db, unsigned port, const char *proto, uint32_t flags) {
    servent_state state{};
    state.db_path = db.c_str();
    state.flags = flags;
    std::string found = lookup(state, port, proto);
    _endservent_r(&state);
    return found;
}

// dir/ (0755): good, new, large inputs; out/: the database, built from good.
class BuildFault : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(dir.path().c_str(), 0755); // so that `nobody` may reach what it is meant to
        fs::create_directory(out);
        write_file(good, "echo 7/tcp ping\n");
        write_file(fresh, "discard 9/udp sink\n");
        ASSERT_EQ(run_servdb({"build", "-o", db, good}).status, 0);
        old_bytes = read_file(db);
    }

    // The build fails with a message that contains `why`, and leaves the
    // database and its directory as they were.
    void expect_refused(const std::vector<std::string> &args, const std::string &why,
                        const ChildSetup &setup = {}) {
        auto before = list_dir(out);
        Finished run = run_servdb(args, setup, command);
        ASSERT_NE(run.status, setup_failed) << "the child could not be set up";
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("servdb: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
        expect_old_database();
        EXPECT_EQ(list_dir(out), before);
    }

    void expect_old_database() {
        EXPECT_EQ(read_file(db), old_bytes);
        for (uint32_t flags : {0u, SERVENT_KEEPOPEN})
            EXPECT_EQ(db_lookup(db, 7, "tcp", flags), "echo 7/tcp ping");
    }

    // Root ignores permission bits: run as root, the test runs the command
    // as `nobody`, from copies that nobody can reach (as_unprivileged is
    // then its setup).  Skips the test when nobody cannot reach them.
    void run_unprivileged() {
        if (geteuid() != 0) return;
        NobodysCopies copies;
        if (!copy_for_nobody(dir.path().string(), copies))
            GTEST_SKIP() << "nobody cannot reach " << dir.path().string()
                         << ": set TMPDIR to a directory that every user may enter";
        as_unprivileged = become_nobody;
        command = copies.command;
        no_unnamed_files = copies.no_unnamed_files;
    }

    TempDir dir;
    std::string out = dir.file("out"), db = out + "/services.cdb";
    std::string good = dir.file("good"), fresh = dir.file("new");
    std::string old_bytes;
    ChildSetup as_unprivileged;
    std::string command = SERVDB_COMMAND, no_unnamed_files = NO_UNNAMED_FILES;
};

TEST_F(BuildFault, UnreadableInput) {
    std::string secret = dir.file("secret");
    write_file(secret, "discard 9/udp\n");
    chmod(secret.c_str(), 0600);
    chmod(out.c_str(), 0777); // the input is the only thing in the way
    run_unprivileged();
    if (IsSkipped()) return;
    if (geteuid() != 0) chmod(secret.c_str(), 0);
    expect_refused({"build", "-o", db, secret}, secret + ": Permission denied", as_unprivileged);
}

TEST_F(BuildFault, TargetDirectoryNotWritable) {
    run_unprivileged();
    if (IsSkipped()) return;
    if (geteuid() != 0) chmod(out.c_str(), 0555);
    expect_refused({"build", "-o", db, fresh},
                   "cannot create a temporary file in " + out + ": Permission denied",
                   as_unprivileged);
}

// A target that cannot be read cannot be told a database, and is left as
// it was; --force replaces it.
TEST_F(BuildFault, TargetThatCannotBeRead) {
    chmod(out.c_str(), 0777); // the target is the only thing in the way
    run_unprivileged();
    if (IsSkipped()) return;
    chmod(db.c_str(), 0);
    Finished refused = run_servdb({"build", "-o", db, fresh}, as_unprivileged, command);
    chmod(db.c_str(), 0644); // for the test's own reads, as another user
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "servdb: " + db +
                               ": cannot tell whether it is a services database: Permission "
                               "denied; left as it was.  Give --force to replace it all the "
                               "same\n");
    expect_old_database();
    chmod(db.c_str(), 0);
    Finished forced =
        run_servdb({"build", "-q", "--force", "-o", db, fresh}, as_unprivileged, command);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(db_lookup(db, 9, "udp", 0), "discard 9/udp sink");
}

TEST_F(BuildFault, TargetOnAReadOnlyFilesystem) {
    if (!can_mount())
        GTEST_SKIP() << "no mount namespace here: needs root in a sandbox allowing it";
    std::string target = out;
    ChildSetup read_only = [target] {
        return private_mounts() &&
               mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
                   0;
    };
    expect_refused({"build", "-o", db, fresh}, "Read-only file system", read_only);
}

TEST_F(BuildFault, TargetDirectoryIsAFileOrVirtual) {
    expect_refused({"build", "-o", good + "/services.cdb", fresh},
                   "cannot open the directory " + good + ": Not a directory");
    EXPECT_EQ(read_file(good), "echo 7/tcp ping\n");
    expect_refused({"build", "-o", "/proc/servdb-test.cdb", fresh},
                   "cannot create a temporary file in /proc");
    EXPECT_FALSE(fs::exists("/proc/servdb-test.cdb"));
}

// A filesystem of 256 KiB holding the old database; the new one needs more.
TEST_F(BuildFault, FullDisk) {
    if (!can_mount())
        GTEST_SKIP() << "no mount namespace here: needs root in a sandbox allowing it";
    // The test's own process moves into a namespace of its own (it is
    // single-threaded), so that it can look into the filesystem afterwards.
    ASSERT_TRUE(private_mounts());
    ASSERT_EQ(mount("none", out.c_str(), "tmpfs", 0, "size=256k"), 0);
    struct unmount {
        std::string path;
        ~unmount() { umount(path.c_str()); }
    } unmount_after{out};
    ASSERT_EQ(run_servdb({"build", "-o", db, good}).status, 0);
    old_bytes = read_file(db);
    std::string large = dir.file("large");
    write_file(large, services(20000));

    expect_refused({"build", "-o", db, large}, "No space left on device");
    EXPECT_EQ(run_servdb({"build", "-o", db, fresh}).status, 0) << "the space was given back";
    EXPECT_EQ(db_lookup(db, 9, "udp", 0), "discard 9/udp sink");
}

// Whether the descriptor `fd` of process `pid` is open for writing.
bool open_for_writing(pid_t pid, const std::string &fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    std::string field;
    while (info >> field)
        if (field == "flags:") {
            std::string octal;
            info >> octal;
            return (std::stoul(octal, nullptr, 8) & O_ACCMODE) != O_RDONLY;
        }
    return false;
}

// Whether the build `pid` has a file in `dir` open for writing, named or
// unnamed, with at least `bytes` written to it.  The old database, which the
// build opens to read before it makes its new file, does not count.
bool writing_in(pid_t pid, const std::string &dir, off_t bytes = 1) {
    std::error_code ignored;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        struct stat st;
        if (fs::read_symlink(fd.path(), ignored).string().rfind(dir + "/", 0) == 0 &&
            open_for_writing(pid, fd.path().filename()) && stat(fd.path().c_str(), &st) == 0 &&
            st.st_size >= bytes)
            return true;
    }
    return false;
}

// In a child: preloads `library` into the command.  A command built with
// AddressSanitizer (GCC's runtime, a library of its own) would refuse to
// start with a library loaded ahead of its runtime.
bool preload(const char *library) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    return setenv("LD_PRELOAD", library, 1) == 0 && setenv("ASAN_OPTIONS", options.c_str(), 1) == 0;
}

// A build reading its services file from a pipe that the test holds, so
// that the test decides how far it gets.
class PipedBuild {
  public:
    // Runs `servdb build -o DB -`, the command at `program`, with its
    // O_TMPFILE refused by the library `no_unnamed` when `unnamed` is false,
    // in a child set up by `then` as well.
    PipedBuild(const std::string &db, bool unnamed, const ChildSetup &then = {},
               const std::string &program = SERVDB_COMMAND,
               const std::string &no_unnamed = NO_UNNAMED_FILES) {
        if (pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        // The test's writes fail rather than kill it when the build is gone;
        // the build gets the default action back.
        std::signal(SIGPIPE, SIG_IGN);
        ChildSetup setup = [unnamed, then, no_unnamed] {
            std::signal(SIGPIPE, SIG_DFL);
            return (unnamed || preload(no_unnamed.c_str())) && (!then || then());
        };
        child_.emplace(std::vector<std::string>{"build", "-q", "-o", db, "-"}, setup, pipe_[0],
                       program);
        close(pipe_[0]);
    }
    ~PipedBuild() {
        if (pipe_[1] >= 0) close(pipe_[1]);
        std::signal(SIGPIPE, SIG_DFL);
    }

    pid_t pid() const { return child_->pid(); }
    bool running() const { return child_->running(); }
    // Writes all of `text` to the build's input; false once the build is gone.
    bool feed(const std::string &text) {
        for (size_t at = 0; at < text.size();) {
            ssize_t n = write(pipe_[1], text.data() + at, text.size() - at);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }
    Finished end_input_and_wait() {
        close(pipe_[1]);
        pipe_[1] = -1;
        return child_->wait();
    }

  private:
    int pipe_[2] = {-1, -1};
    std::optional<Child> child_;
};

struct Kill {
    int signal;
    bool unnamed; // false: as on a file system without O_TMPFILE
};

void PrintTo(const Kill &param, std::ostream *out) {
    *out << sigabbrev_np(param.signal) << (param.unnamed ? " unnamed" : " named");
}

class KilledBuild : public BuildFault, public ::testing::WithParamInterface<Kill> {};

// Killed once it has written part of the new database, by any signal, a
// build leaves the old database as it was and nothing else: its new file has
// no name yet.  Where it has to be named from the start, each signal that
// can be caught removes it, and SIGKILL leaves it behind under a name no
// reader opens.  The next build succeeds either way.
TEST_P(KilledBuild, LeavesTheOldDatabaseAndNoTemporaryFile) {
    auto [signal, unnamed] = GetParam();
    {
        PipedBuild build(db, unnamed);
        std::string chunk = services(4000);
        bool writing = false;
        for (int chunks = 0; !writing && chunks < 2000 && build.feed(chunk); ++chunks)
            writing = writing_in(build.pid(), out);
        ASSERT_TRUE(writing) << "the build never wrote to its new database";
        ASSERT_EQ(kill(build.pid(), signal), 0);
        Finished run = build.end_input_and_wait();
        EXPECT_EQ(run.signal, signal) << run.err;
    }
    expect_old_database();
    std::vector<std::string> left = list_dir(out);
    if (signal == SIGKILL && !unnamed) {
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].rfind(".services.cdb.", 0), 0u) << left[0];
    } else {
        EXPECT_EQ(left, std::vector<std::string>{"services.cdb"});
    }
    Finished next = run_servdb({"build", "-o", db, fresh});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(db_lookup(db, 9, "udp", 0), "discard 9/udp sink");
    EXPECT_EQ(list_dir(out).size(), left.size());
}

std::vector<Kill> kills() {
    std::vector<Kill> all;
    for (bool unnamed : {true, false})
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGKILL})
            all.push_back({signal, unnamed});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledBuild, ::testing::ValuesIn(kills()), [](const auto &info) {
    std::string name = sigabbrev_np(info.param.signal);
    return name + (info.param.unnamed ? "_unnamed" : "_named");
});

// A target that becomes a FIFO while the build runs is left a FIFO: the
// target is looked at again just before the rename.
TEST_F(BuildFault, TargetThatBecomesAFifoMeanwhileIsLeftAsItIs) {
    std::string target = out + "/other.cdb";
    for (bool unnamed : {true, false}) {
        std::remove(target.c_str());
        PipedBuild build(target, unnamed);
        ASSERT_TRUE(build.feed("discard 9/udp sink\n"));
        ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
        Finished run = build.end_input_and_wait();
        EXPECT_EQ(run.status, 1) << unnamed;
        EXPECT_EQ(run.err, "servdb: " + target +
                               ": is a FIFO, not a regular file; left as it was.  Name a "
                               "database file with -o\n");
        struct stat st;
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(list_dir(out), (std::vector<std::string>{"other.cdb", "services.cdb"}));
    }
}

// Whether the build `pid` has the directory `dir` itself open.
bool holding(pid_t pid, const std::string &dir) {
    std::error_code ignored;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        if (fs::read_symlink(fd.path(), ignored) == dir) return true;
    return false;
}

// Root builds into a directory that a user may rename, while the build
// waits on its input (a FIFO here): the user renames the directory away and
// puts a symbolic link to another directory in its place.  The database
// still lands in the directory that the path named when the build began,
// and the other directory is left empty.
TEST(BuildDirectory, IsTheOneNamedWhenTheBuildBegan) {
    for (bool unnamed : {true, false}) {
        TempDir dir;
        std::string sub = dir.file("sub"), elsewhere = dir.file("elsewhere");
        std::string input = dir.file("input"), db = sub + "/services.cdb";
        fs::create_directory(sub);
        fs::create_directory(elsewhere);
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        ChildSetup setup = [unnamed] { return unnamed || preload(NO_UNNAMED_FILES); };
        Child build({"build", "-q", "-o", db, input}, setup);
        // Until the build holds its directory, or long enough that a build
        // that holds none is surely waiting for its input: 20 s, for a build
        // started under valgrind on a loaded machine, which takes seconds to
        // reach its first call.
        for (auto start = std::chrono::steady_clock::now();
             !holding(build.pid(), sub) && std::chrono::steady_clock::now() - start < 20s;)
            std::this_thread::sleep_for(1ms);
        fs::rename(sub, sub + ".old");
        fs::create_directory_symlink(elsewhere, sub);
        {
            std::ofstream writer(input);
            writer << "echo 7/tcp ping\n";
        }
        Finished run = build.wait();
        EXPECT_EQ(run.status, 0) << unnamed << ": " << run.err;
        EXPECT_EQ(list_dir(elsewhere), std::vector<std::string>{}) << unnamed;
        EXPECT_EQ(list_dir(sub + ".old"), std::vector<std::string>{"services.cdb"}) << unnamed;
        EXPECT_EQ(db_lookup(sub + ".old/services.cdb", 7, "tcp", 0), "echo 7/tcp ping");
    }
}

// A directory that may no longer be written to when the new database is
// complete: the unnamed file cannot be linked into it, and goes with the
// build; a named one cannot be renamed, nor removed, and stays.  The old
// database is left as it was either way.
TEST_F(BuildFault, DirectoryMadeReadOnlyDuringTheBuild) {
    run_unprivileged();
    if (IsSkipped()) return;
    for (bool unnamed : {true, false}) {
        chmod(out.c_str(), 0777);
        PipedBuild build(db, unnamed, as_unprivileged, command, no_unnamed_files);
        ASSERT_TRUE(build.feed("discard 9/udp sink\n"));
        // Once its new file is made, which takes a build milliseconds (under
        // valgrind on a loaded machine, seconds: hence 20 s at most); a
        // build that ends first fails the test below.
        for (auto start = std::chrono::steady_clock::now();
             !writing_in(build.pid(), out, 0) && build.running() &&
             std::chrono::steady_clock::now() - start < 20s;)
            std::this_thread::sleep_for(100us);
        chmod(out.c_str(), 0555);
        Finished run = build.end_input_and_wait();
        chmod(out.c_str(), 0755);
        EXPECT_EQ(run.status, 1) << unnamed;
        EXPECT_EQ(run.err, unnamed ? "servdb: " + db + ": cannot link the new database into " +
                                         out + ": Permission denied\n"
                                   : "servdb: " + db + ": cannot replace: Permission denied\n");
        expect_old_database();
        EXPECT_EQ(list_dir(out).size(), unnamed ? 1u : 2u) << unnamed;
    }
}

// The new database is in place once renamed; a directory that cannot be
// flushed afterwards (here: one that may not be read) costs only a warning.
TEST_F(BuildFault, DirectoryThatCannotBeFlushedIsAWarning) {
    run_unprivileged();
    if (IsSkipped()) return;
    chmod(out.c_str(), 0333);
    Finished run = run_servdb({"build", "-o", db, fresh}, as_unprivileged, command);
    chmod(out.c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("servdb: " + db + ": warning: replaced, but directory " + out +
                           " cannot be flushed to disk: Permission denied\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(db_lookup(db, 9, "udp", 0), "discard 9/udp sink");
}

// Started with stdout and stderr closed, as cron may start it, the build
// must not take descriptor 2 for its database and write its warnings into it.
TEST_F(BuildFault, ClosedStandardDescriptors) {
    write_file(fresh, "discard 9/udp sink\nbad 70000/tcp\n");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(1);
        close(2);
        execl(SERVDB_COMMAND, SERVDB_COMMAND, "build", "-o", db.c_str(), fresh.c_str(), nullptr);
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(read_file(db).find("warning"), std::string::npos);
    for (uint32_t flags : {0u, SERVENT_KEEPOPEN})
        EXPECT_EQ(db_lookup(db, 9, "udp", flags), "discard 9/udp sink");
}

// On a fresh install the default database's directory may not exist yet:
// `servdb build` makes it, readable by all whatever the umask, and `servdb
// status` then says the database is fresh.  Once the services file is
// edited, lookups with the default sources answer from it and status says
// the database is stale, until it is built again.  The test
// mounts an empty filesystem over the deepest directory that exists above
// the database's own (which a package may have made), and its own services
// file over the default one, in a mount namespace of its own, so the
// machine's files are never touched.
TEST(DefaultBuild, CreatesTheDatabaseDirectoryAndStaysTrueToTheFile) {
    if (!can_mount())
        GTEST_SKIP() << "no mount namespace here: needs root in a sandbox allowing it";
    if (!fs::is_regular_file(SERVDB_FILE_PATH))
        GTEST_SKIP() << "no default services file " SERVDB_FILE_PATH " to mount over";
    fs::path above = fs::path(SERVDB_DB_PATH).parent_path().parent_path();
    while (!fs::exists(above)) above = above.parent_path();
    if (above == above.root_path()) GTEST_SKIP() << "the database's directory is under /";
    TempDir dir;
    std::string services = dir.file("services");
    write_file(services, "echo 7/tcp ping\n");
    ASSERT_TRUE(private_mounts());
    ASSERT_EQ(mount("none", above.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
    ASSERT_EQ(mount(services.c_str(), SERVDB_FILE_PATH, nullptr, MS_BIND, nullptr), 0);
    struct unmount {
        std::string top;
        ~unmount() {
            umount(SERVDB_FILE_PATH);
            umount(top.c_str());
        }
    } unmount_after{above.string()};

    Finished built = run_servdb({"build"}, [] {
        umask(077);
        return true;
    });
    EXPECT_EQ(built.status, 0) << built.err;
    for (fs::path made = fs::path(SERVDB_DB_PATH).parent_path(); made != above;
         made = made.parent_path())
        EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made;
    Finished fresh = run_servdb({"status"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("state:    fresh\n"), std::string::npos) << fresh.err;

    // The administrator edits the services file and forgets to rebuild: the
    // lookups with the default sources answer from the edited file.
    write_file(services, "echo 7/tcp ping\nmyapp 12345/tcp\n");
    servent_state state{};
    EXPECT_EQ(lookup(state, 12345, "tcp"), "myapp 12345/tcp");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"port", "12345/tcp"}, {"name", "myapp"}}) {
        Finished found = run_servdb(args);
        EXPECT_EQ(found.status, 0) << args[0] << ": " << found.err;
        EXPECT_EQ(found.err, "myapp                 12345/tcp\n") << args[0];
    }
    Finished stale = run_servdb({"status"});
    EXPECT_EQ(stale.status, 2);
    EXPECT_NE(stale.err.find("state:    stale (" SERVDB_FILE_PATH " changed at "),
              std::string::npos)
        << stale.err;
    EXPECT_NE(stale.err.find("run 'servdb build' to rebuild it"), std::string::npos) << stale.err;
    EXPECT_EQ(run_servdb({"build", "-q"}).status, 0);
    EXPECT_EQ(run_servdb({"status"}).status, 0);

    // From standard input the default database would name no file to be
    // checked against, and never be used: refused, unless --source names
    // the file it stands for.
    std::string before = read_file(SERVDB_DB_PATH);
    const std::vector<std::string> piped_builds[] = {
        {"build", "-q", "-"},
        {"build", "-q", "-o", SERVDB_DB_PATH, "-"},
        {"build", "-q", "--source", SERVDB_FILE_PATH, "-"},
    };
    for (const std::vector<std::string> &args : piped_builds) {
        bool named = args[2] == "--source";
        int input = open(services.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        Child piped(args, {}, input);
        close(input);
        Finished run = piped.wait();
        EXPECT_EQ(run.status, named ? 0 : 1) << run.err;
        if (!named) {
            EXPECT_EQ(run.err, "servdb: standard input: is not a file that " SERVDB_DB_PATH
                               " can be checked against later, and lookups would never use "
                               "it; give --source FILE to name the services file it stands "
                               "for\n");
            EXPECT_EQ(read_file(SERVDB_DB_PATH), before);
        }
    }
    Finished named = run_servdb({"status"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("source:   " SERVDB_FILE_PATH "\n"), std::string::npos) << named.err;

    // Neither source can serve once the file is replaced by a device: each
    // is named, with the reason, and no lookup is reported as not found.
    ASSERT_EQ(umount(SERVDB_FILE_PATH), 0);
    ASSERT_EQ(mount("/dev/null", SERVDB_FILE_PATH, nullptr, MS_BIND, nullptr), 0);
    Finished none = run_servdb({"port", "7/tcp"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "servdb: " SERVDB_DB_PATH ": stale, its services file has changed; run "
              "'servdb build' to rebuild it\nservdb: " SERVDB_FILE_PATH ": not a regular file\n");

    // A default database that records no services file (one written from a
    // pipe elsewhere and copied into place) is told as such.
    std::string piped_db = dir.file("piped.cdb");
    int input = open(services.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    Child piped({"build", "-q", "-o", piped_db, "-"}, {}, input);
    close(input);
    ASSERT_EQ(piped.wait().status, 0);
    write_file(SERVDB_DB_PATH, read_file(piped_db));
    Finished unchecked = run_servdb({"port", "7/tcp"});
    EXPECT_EQ(unchecked.status, 1);
    EXPECT_EQ(unchecked.err, "servdb: " SERVDB_DB_PATH ": built from standard input, which cannot "
                             "be checked, so never used with the default sources; run 'servdb "
                             "build' to build it from its services file\nservdb: " SERVDB_FILE_PATH
                             ": not a regular file\n");
}

} // namespace
} // namespace servdb::test
