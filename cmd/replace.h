// SPDX-License-Identifier: MIT
// A new version of a file, written where no reader can open it and renamed
// over the file only once it is complete and on disk.  Readers that have the
// old file open or mapped keep reading it whole, and a reader that opens the
// path sees the old file or the new one, never a part.
//
// The target's directory is opened once, first, and every later step works
// through that descriptor: a directory renamed away meanwhile, or replaced by
// a symbolic link to another, does not take the new file elsewhere.  The new
// file lands in the directory that the path named when the build began, or
// the build fails.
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

#include <sys/stat.h>

#include <string>

namespace servdb::cmd {

class file_replacement {
  public:
    explicit file_replacement(std::string target);
    // Removes the temporary file unless it was committed.
    ~file_replacement();
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;

    // Opens the target's directory, which every later step goes through;
    // false, with the reason told, when it cannot.
    bool hold_directory();

    // The target as it is now in the held directory, through any symbolic
    // link; false when there is none.
    bool stat_target(struct stat &st) const;

    // Creates the new file; false, with the reason told, when it cannot or
    // when the target exists and may not be replaced: anything but a
    // regular file (a symbolic link to one is replaced as a file is), and,
    // unless `force`, a regular file that is neither empty nor a servdb
    // database of some format version; and, even with `force`, a target that
    // names a descriptor of the command (/dev/stdout).  A device node, a FIFO
    // or a socket at the target is left as it is: renaming a file over
    // /dev/null would break every program that writes to it; so is a text
    // file named by mistake.
    // SIGXFSZ is ignored from then on, so that a write over the file size
    // limit fails with EFBIG.
    bool create(bool force);

    // The new file, open for reading and writing.
    int fd() const { return fd_; }

    // Flushes the new file, gives it mode 0644 and renames it over the
    // target; false, with the reason told, when any step fails or the target
    // has meanwhile become something that create() would refuse, and the
    // target is then as it was.  Flushing the directory afterwards is tried,
    // and its failure only warned of.
    bool commit();

  private:
    bool target_replaceable() const;
    bool target_is_a_descriptor() const;
    bool create_named();
    bool link_unnamed();
    void flush_directory() const;

    std::string target_;
    std::string directory_; // as messages name it
    std::string name_;      // the target's name in its directory
    std::string temporary_; // the temporary name in the directory, once the file has one
    int directory_fd_ = -1;
    int fd_ = -1;
    bool force_ = false;
    bool unnamed_ = false;
    bool committed_ = false;
};

} // namespace servdb::cmd
