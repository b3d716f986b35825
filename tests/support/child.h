// SPDX-License-Identifier: MIT
// The servdb command run in a child process that is set up first (as
// another user, in a mount namespace of its own, under a limit) and that may
// be stopped part way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace servdb::test {

// Runs in the child before the command starts; returns false when the
// child cannot be set up, which the child then exits with setup_failed.
using ChildSetup = std::function<bool()>;
constexpr int setup_failed = 125;

struct Finished {
    int status = -1; // the exit status; -1 when a signal ended it
    int signal = 0;  // the signal that ended it, if one did
    std::string err; // what it wrote to stderr
};

class Child {
  public:
    // Starts `servdb ARGS...`, the command at `program`; its stdin is
    // `input` (a descriptor of the caller's, which stays the caller's) or
    // else /dev/null, its stdout and stderr go to a file of the child's own.
    explicit Child(const std::vector<std::string> &args, const ChildSetup &setup = {},
                   int input = -1, const std::string &program = SERVDB_COMMAND);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // Whether the command is still running (it is not waited for).
    bool running() const;
    Finished wait();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

Finished run_servdb(const std::vector<std::string> &args, const ChildSetup &setup = {},
                    const std::string &program = SERVDB_COMMAND);

// Whether a child may make a mount namespace of its own and mount in it:
// root in a sandbox that allows it.
bool can_mount();

// In a child: a private mount namespace, so that what it mounts is seen by
// it (and its children) alone.
bool private_mounts();

// In a child: becomes the unprivileged user `nobody`, for whom permission
// bits count.
bool become_nobody();

constexpr uid_t nobody = 65534;

// What a child that becomes `nobody` runs, copied where nobody can reach
// it: the build tree may lie where only its owner may go (a 0700 home, the
// directory dpkg-buildpackage builds in), and nobody could run nothing of it.
struct NobodysCopies {
    std::string command;          // of SERVDB_COMMAND
    std::string no_unnamed_files; // of NO_UNNAMED_FILES
};

// Copies both into `dir` with mode 0755; false when nobody cannot run them
// there, as when `dir` lies where nobody cannot go.
bool copy_for_nobody(const std::string &dir, NobodysCopies &copies);

} // namespace servdb::test
