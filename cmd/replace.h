// SPDX-License-Identifier: MIT
// A new version of a file, written where no reader can open it and renamed
// over the file only once it is complete and on disk.  Readers that have the
// old file open or mapped keep reading it whole, and a reader that opens the
// path sees the old file or the new one, never a part.
//
// The new file is made unnamed (O_TMPFILE) in the target's directory, so
// that a build killed by any signal, SIGKILL included, leaves nothing: the
// system frees an unnamed file with its last descriptor.  Only to be renamed
// over the target does it get a temporary name, for the two calls that link
// and rename it, with every signal held off.  Where the file system makes no
// unnamed files (or /proc, through which one is linked, is missing) the file
// is made under the temporary name from the start, and removed by the
// signals that can be caught; SIGKILL or a crash then leaves it behind.
#pragma once

#include <string>

namespace servdb::cmd {

class file_replacement {
  public:
    explicit file_replacement(std::string target) : target_(std::move(target)) {}
    // Removes the temporary file unless it was committed.
    ~file_replacement();
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;

    // Creates the new file; false, with the reason told, when it cannot or
    // when the target exists and is not a regular file (a symbolic link to
    // one is replaced as a file is).  A device node, a FIFO or a socket at
    // the target is left as it is: renaming a file over /dev/null would break
    // every program that writes to it.  SIGXFSZ is ignored from then on, so
    // that a write over the file size limit fails with EFBIG.
    bool create();

    // The new file, open for reading and writing.
    int fd() const { return fd_; }

    // Flushes the new file, gives it mode 0644 and renames it over the
    // target; false, with the reason told, when any step fails or the target
    // has meanwhile become something other than a regular file, and the
    // target is then as it was.  Flushing the directory afterwards is tried,
    // and its failure only warned of.
    bool commit();

  private:
    bool target_replaceable() const;
    bool create_named();
    bool link_unnamed();
    void flush_directory() const;

    std::string target_;
    std::string directory_;
    std::string temporary_; // the temporary name, once the file has one
    int fd_ = -1;
    bool unnamed_ = false;
    bool committed_ = false;
};

} // namespace servdb::cmd
