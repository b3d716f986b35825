// SPDX-License-Identifier: MIT
#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace servdb::test {

// Forks a process that runs an optional setup step and then execs SERVDB_COMMAND, its stdout and
// stderr both going to one temporary file. The constructor returns in the parent once the fork
// succeeds; wait() then blocks for the exit, reads the file back and clears pid_, so that the
// destructor has no process left to kill. The free functions are setup steps for such a child, and
// a probe that tries them in a throwaway one.
Child::Child(const std::vector<std::string> &args, const ChildSetup &setup, int input) {
    std::FILE *out = std::tmpfile();
    if (!out) throw std::runtime_error("tmpfile failed");
    output_ = dup(fileno(out));
    std::fclose(out);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ > 0) return;
    if (setup && !setup()) _exit(setup_failed);
    int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(output_, 1) < 0 || dup2(output_, 2) < 0) _exit(126);
    std::vector<char *> argv{const_cast<char *>(SERVDB_COMMAND)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(SERVDB_COMMAND, argv.data());
    _exit(127);
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
}

bool Child::running() const {
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, so wait() can still collect its status; si_pid stays
    // 0 while nothing has ended.
    return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

Finished Child::wait() {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, 0) != pid_) throw std::runtime_error("waitpid failed");
    pid_ = -1;
    Finished done;
    if (WIFEXITED(wstatus)) done.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) done.signal = WTERMSIG(wstatus);
    char buf[65536];
    // The child's writes moved the file offset that output_ shares, so each read names its own,
    // starting from 0.
    for (ssize_t n; (n = pread(output_, buf, sizeof buf, off_t(done.err.size()))) > 0;)
        done.err.append(buf, size_t(n));
    return done;
}

Finished run_servdb(const std::vector<std::string> &args, const ChildSetup &setup) {
    return Child(args, setup).wait();
}

bool private_mounts() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool can_mount() {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = private_mounts() && mount("none", "/tmp", "tmpfs", 0, "size=64k") == 0;
        _exit(ok ? 0 : 1);
    }
    int wstatus = 0;
    return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

bool become_nobody() {
    // The user is changed last, because giving up root also gives up the right to change groups.
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

} // namespace servdb::test
