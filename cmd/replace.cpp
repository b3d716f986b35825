// SPDX-License-Identifier: MIT
#include "replace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "message.h"

namespace servdb::cmd {
namespace {

// The signals that end a build part way with the default action of dying:
// each removes the temporary file first.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file that a signal must remove, for the handler, which may
// only read plain memory.  Set and cleared with those signals blocked.
char pending_path[PATH_MAX];
volatile sig_atomic_t pending = 0;

extern "C" void remove_and_die(int signal) {
    if (pending) unlink(pending_path);
    std::signal(signal, SIG_DFL);
    raise(signal); // delivered, and fatal, once the handler returns
}

void catch_fatal_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int signal : fatal_signals) sigaddset(&action.sa_mask, signal);
    for (int signal : fatal_signals) {
        struct sigaction old;
        // A build started with a signal ignored (nohup) goes on ignoring it.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    // Over the file size limit a write then fails with EFBIG, which is
    // reported, rather than killing the build without a word.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Holds the fatal signals off while the pending path changes hands.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : fatal_signals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t old_;
};

// ".NAME.XXXXXX", NAME cut short where the whole would pass the longest
// file name: a leading dot keeps the half-built file out of plain listings,
// and its name differs from the target's, so no reader opens it as the
// database.
std::string temporary_name(const std::string &target) {
    constexpr size_t name_max = 255, around = sizeof ".." - 1 + sizeof "XXXXXX" - 1;
    return "." + target.substr(0, name_max - around) + ".XXXXXX";
}

// What a file of `mode` is, for a message.
const char *file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

} // namespace

// Whether the target is missing or a regular file, through any symbolic
// link; told when not.
bool Replacement::target_replaceable() const {
    struct stat st;
    if (stat(target_.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    complain("%s: is %s, not a regular file; left as it was.  Name a database file with -o",
             target_.c_str(), file_kind(st.st_mode));
    return false;
}

Replacement::~Replacement() {
    if (fd_ >= 0) close(fd_);
    if (temporary_.empty() || committed_) return;
    SignalsHeld held;
    unlink(temporary_.c_str());
    pending = 0;
}

bool Replacement::create() {
    if (!target_replaceable()) return false;
    std::filesystem::path target(target_);
    directory_ = target.parent_path().empty() ? "." : target.parent_path().string();
    std::string name =
        (std::filesystem::path(directory_) / temporary_name(target.filename().string())).string();
    catch_fatal_signals();
    SignalsHeld held;
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        complain("%s: cannot create a temporary file in %s: %s", target_.c_str(),
                 directory_.c_str(), std::strerror(errno));
        return false;
    }
    temporary_ = name;
    // No path that the system opened is longer than PATH_MAX.
    std::memcpy(pending_path, name.c_str(), name.size() + 1);
    pending = 1;
    return true;
}

bool Replacement::commit() {
    // fchmod rather than the umask: the database is meant for every reader.
    if (fchmod(fd_, 0644) != 0 || fsync(fd_) != 0) {
        complain("%s: cannot write %s: %s", target_.c_str(), temporary_.c_str(),
                 std::strerror(errno));
        return false;
    }
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        complain("%s: cannot write %s: %s", target_.c_str(), temporary_.c_str(),
                 std::strerror(errno));
        return false;
    }
    {
        SignalsHeld held;
        if (!target_replaceable()) return false;
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            complain("%s: cannot replace: %s", target_.c_str(), std::strerror(errno));
            return false;
        }
        committed_ = true;
        pending = 0;
    }
    flush_directory();
    return true;
}

// Makes the rename itself survive a crash.  The database is replaced
// whether or not this succeeds, so a failure is only a warning.
void Replacement::flush_directory() const {
    int fd = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool flushed = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) close(fd);
    if (!flushed)
        complain("%s: warning: replaced, but directory %s cannot be flushed to disk: %s",
                 target_.c_str(), directory_.c_str(), std::strerror(error));
}

} // namespace servdb::cmd
