// SPDX-License-Identifier: MIT
// A new version of a file, written under a temporary name in the same
// directory and renamed over the file only once it is complete and on disk.
// Readers that have the old file open or mapped keep reading it whole, and a
// reader that opens the path sees the old file or the new one, never a part.
#pragma once

#include <string>

namespace servdb::cmd {

class Replacement {
  public:
    explicit Replacement(std::string target) : target_(std::move(target)) {}
    // Removes the temporary file unless it was committed.
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file; false, with the reason told, when it cannot
    // or when the target exists and is not a regular file (a symbolic link
    // to one is replaced as a file is).  A device node, a FIFO or a socket at
    // the target is left as it is: renaming a file over /dev/null would break
    // every program that writes to it.
    // From then on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before the
    // process dies of them, and SIGXFSZ is ignored, so that a write over the
    // file size limit fails with EFBIG.
    bool create();

    // The temporary file, open for reading and writing.
    int fd() const { return fd_; }

    // Flushes the temporary file, gives it mode 0644 and renames it over the
    // target; false, with the reason told, when any step fails or the target
    // has meanwhile become something other than a regular file, and the
    // target is then as it was.  Flushing the directory afterwards is tried,
    // and its failure only warned of.
    bool commit();

  private:
    bool target_replaceable() const;
    void flush_directory() const;

    std::string target_;
    std::string directory_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace servdb::cmd
