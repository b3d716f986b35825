#include "replace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "message.h"

namespace servdb::cmd {

Replacement::~Replacement() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty() && !committed_) unlink(temporary_.c_str());
}

bool Replacement::create() {
    std::filesystem::path target(target_);
    directory_ = target.parent_path().empty() ? "." : target.parent_path().string();
    // A leading dot keeps the half-built file out of plain listings; its name
    // differs from the target's, so no reader ever opens it as the database.
    std::string name =
        (std::filesystem::path(directory_) / ("." + target.filename().string() + ".XXXXXX"))
            .string();
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        complain("%s: cannot create a temporary file in %s: %s", target_.c_str(),
                 directory_.c_str(), std::strerror(errno));
        return false;
    }
    temporary_ = name;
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
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        complain("%s: cannot replace: %s", target_.c_str(), std::strerror(errno));
        return false;
    }
    committed_ = true;
    return flush_directory();
}

// Makes the rename itself survive a crash.
bool Replacement::flush_directory() const {
    int fd = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool flushed = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) close(fd);
    if (!flushed)
        complain("%s: replaced, but cannot flush directory %s: %s", target_.c_str(),
                 directory_.c_str(), std::strerror(error));
    return flushed;
}

} // namespace servdb::cmd
