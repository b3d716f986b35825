// SPDX-License-Identifier: MIT
#include "replace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "message.h"
#include "netdb/compile/build.h"
#include "netdb/db/format.h"

namespace servdb::cmd {
namespace {

// The signals whose default action ends a build part way and that can be
// caught: with a named temporary file, each removes it first.
constexpr int fatal_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};

// The temporary file that a signal must remove, for the handler, which may
// only read plain memory: its name in the held directory.  Set and cleared
// with every signal held off.
char pending_name[NAME_MAX + 1];
volatile sig_atomic_t pending_directory = -1;

extern "C" void remove_and_die(int signal) {
    if (pending_directory >= 0) unlinkat(pending_directory, pending_name, 0);
    std::signal(signal, SIG_DFL);
    raise(signal); // delivered, and fatal, once the handler returns
}

void catch_fatal_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    sigfillset(&action.sa_mask);
    for (int signal : fatal_signals) {
        struct sigaction old;
        // A build started with a signal ignored (nohup) goes on ignoring it.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

// Holds every signal that can be held off while a temporary name is made,
// handed over or renamed away: no handler sees it half set, and no signal
// ends the build between the link and the rename of an unnamed file.
class signals_held {
  public:
    signals_held() {
        sigset_t held;
        sigfillset(&held);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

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

// The errors of an O_TMPFILE open that mean the system or the file system
// makes no unnamed files, rather than that the directory cannot have a new
// file: EISDIR from a kernel that predates them, EOPNOTSUPP from a file
// system without them.
bool no_unnamed_files(int error) {
    return error == EISDIR || error == EOPNOTSUPP;
}

// The name through which the unnamed file `fd` is linked: linkat with
// AT_EMPTY_PATH would need a privilege a build may not have.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Fills the X's that end `name` with letters and digits that differ from
// try to try and from process to process: the clock and the process number,
// mixed.  A name in use is only tried again.
void randomise(std::string &name, unsigned try_number) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t bits =
        (uint64_t(now.tv_sec) << 30 ^ uint64_t(now.tv_nsec) ^ uint64_t(getpid()) << 40) +
        try_number * 0x9e3779b97f4a7c15u;
    bits *= 0xbf58476d1ce4e5b9u; // a multiply that spreads every input bit upwards
    bits ^= bits >> 31;
    for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= sizeof digits - 1)
        name[i] = digits[bits % (sizeof digits - 1)];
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

// Whether the regular file open on `fd` is a servdb database of any format
// version: a database of any kind is what a build may replace.
bool servdb_database(int fd) {
    unsigned char head[marker_head_size];
    return pread(fd, head, sizeof head, db_first_record) == ssize_t(sizeof head) &&
           marked_version(head) != 0;
}

} // namespace

file_replacement::file_replacement(std::string target) : target_(std::move(target)) {
    std::filesystem::path path(target_);
    directory_ = path.parent_path().empty() ? "." : path.parent_path().string();
    // A path that ends in a slash names a directory, which is refused as one.
    name_ = path.filename().empty() ? "." : path.filename().string();
}

bool file_replacement::hold_directory() {
    directory_fd_ = open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd_ >= 0) return true;
    complain("%s: cannot open the directory %s: %s", target_.c_str(), directory_.c_str(),
             std::strerror(errno));
    return false;
}

bool file_replacement::stat_target(struct stat &st) const {
    return fstatat(directory_fd_, name_.c_str(), &st, 0) == 0;
}

// Whether the target, or a symbolic link it is, names a descriptor of this
// process (/dev/stdout, a link to /proc/self/fd/1): renamed over, the link
// that every program takes for its own output would become a database, and
// the file that the descriptor is open on be left as it was.
bool file_replacement::target_is_a_descriptor() const {
    std::error_code failed;
    std::filesystem::path path = std::filesystem::absolute(target_, failed);
    // As many links as the system itself follows in one path name.
    for (int links = 0; !failed && links <= 40; ++links) {
        // Its directory's own name, through every link: /dev/fd is /proc/PID/fd.
        std::filesystem::path directory = std::filesystem::canonical(path.parent_path(), failed);
        if (failed) return false;
        path = directory / path.filename();
        if (names_a_descriptor(path.string())) return true;
        std::filesystem::path next = std::filesystem::read_symlink(path, failed);
        path = directory / next; // a link to an absolute path: that path
    }
    return false;
}

// Whether the target is missing, or a file that a build may replace; told
// when not.
bool file_replacement::target_replaceable() const {
    if (target_is_a_descriptor()) {
        complain("%s: names a descriptor of this command, not a file; left as it was.  A "
                 "database cannot be written to standard output: name a database file with -o",
                 target_.c_str());
        return false;
    }
    struct stat st;
    if (!stat_target(st)) return true;
    if (!S_ISREG(st.st_mode)) {
        complain("%s: is %s, not a regular file; left as it was.  Name a database file with -o",
                 target_.c_str(), file_kind(st.st_mode));
        return false;
    }
    if (st.st_size == 0 || force_) return true;
    int fd = openat(directory_fd_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        complain("%s: cannot tell whether it is a services database: %s; left as it was.  Give "
                 "--force to replace it all the same",
                 target_.c_str(), std::strerror(errno));
        return false;
    }
    bool database = servdb_database(fd);
    close(fd);
    if (!database)
        complain("%s: exists and is not a services database; left as it was.  Name a database "
                 "file with -o, or give --force to replace it",
                 target_.c_str());
    return database;
}

bool file_replacement::create(bool force) {
    force_ = force;
    if (!target_replaceable()) return false;
    temporary_ = temporary_name(name_);
    // Over the file size limit a write then fails with EFBIG, which is
    // reported, rather than killing the build without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    fd_ = openat(directory_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0 && access(descriptor_path(fd_).c_str(), F_OK) == 0) {
        unnamed_ = true;
        return true;
    }
    int error = errno;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    } else if (!no_unnamed_files(error)) {
        complain("%s: cannot create a temporary file in %s: %s", target_.c_str(),
                 directory_.c_str(), std::strerror(error));
        return false;
    }
    return create_named();
}

// The file under its temporary name from the start, removed by the signals
// that can be caught.  A name taken already (another build's) is tried again
// with other letters: each try fails only on a name in use, and 62^6 names
// make a hundred in use together beyond any real directory.
bool file_replacement::create_named() {
    catch_fatal_signals();
    signals_held held;
    for (unsigned tries = 0; tries < 100 && fd_ < 0; ++tries) {
        randomise(temporary_, tries);
        fd_ =
            openat(directory_fd_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        complain("%s: cannot create a temporary file in %s: %s", target_.c_str(),
                 directory_.c_str(), std::strerror(errno));
        temporary_.clear();
        return false;
    }
    // temporary_name() keeps the name within NAME_MAX.
    std::memcpy(pending_name, temporary_.c_str(), temporary_.size() + 1);
    pending_directory = directory_fd_;
    return true;
}

// Gives the unnamed file a temporary name of its own; a name taken already
// (another build's) is tried again with other letters, as in create_named().
bool file_replacement::link_unnamed() {
    std::string from = descriptor_path(fd_);
    for (unsigned tries = 0; tries < 100; ++tries) {
        randomise(temporary_, tries);
        if (linkat(AT_FDCWD, from.c_str(), directory_fd_, temporary_.c_str(), AT_SYMLINK_FOLLOW) ==
            0)
            return true;
        if (errno != EEXIST) break;
    }
    complain("%s: cannot link the new database into %s: %s", target_.c_str(), directory_.c_str(),
             std::strerror(errno));
    return false;
}

file_replacement::~file_replacement() {
    if (fd_ >= 0) close(fd_);
    if (!unnamed_ && !temporary_.empty() && !committed_) {
        signals_held held;
        unlinkat(directory_fd_, temporary_.c_str(), 0);
        pending_directory = -1;
    }
    if (directory_fd_ >= 0) close(directory_fd_);
}

bool file_replacement::commit() {
    // fchmod rather than the umask: the database is meant for every reader.
    if (fchmod(fd_, 0644) != 0 || fsync(fd_) != 0) {
        complain("%s: cannot write the new database: %s", target_.c_str(), std::strerror(errno));
        return false;
    }
    // A named file is closed first, so that a late write error (NFS) is
    // still told before the rename; an unnamed one is linked through its
    // descriptor, after a flush that has reported every write error.
    if (!unnamed_) {
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) {
            complain("%s: cannot write the new database: %s", target_.c_str(),
                     std::strerror(errno));
            return false;
        }
    }
    {
        signals_held held;
        if (!target_replaceable() || (unnamed_ && !link_unnamed())) return false;
        if (renameat(directory_fd_, temporary_.c_str(), directory_fd_, name_.c_str()) != 0) {
            complain("%s: cannot replace: %s", target_.c_str(), std::strerror(errno));
            if (unnamed_) unlinkat(directory_fd_, temporary_.c_str(), 0);
            return false;
        }
        committed_ = true;
        pending_directory = -1;
    }
    flush_directory();
    return true;
}

// Makes the rename itself survive a crash.  The database is replaced
// whether or not this succeeds, so a failure is only a warning.
void file_replacement::flush_directory() const {
    int fd = openat(directory_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool flushed = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) close(fd);
    if (!flushed)
        complain("%s: warning: replaced, but directory %s cannot be flushed to disk: %s",
                 target_.c_str(), directory_.c_str(), std::strerror(error));
}

} // namespace servdb::cmd
