// SPDX-License-Identifier: MIT
#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace servdb::test {

Child::Child(const std::vector<std::string> &args, const ChildSetup &setup, int input,
             const std::string &program) {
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
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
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

Finished run_servdb(const std::vector<std::string> &args, const ChildSetup &setup,
                    const std::string &program) {
    return Child(args, setup, -1, program).wait();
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

bool copy_for_nobody(const std::string &dir, NobodysCopies &copies) {
    namespace fs = std::filesystem;
    copies = {dir + "/servdb", dir + "/no_unnamed_files.so"};
    std::error_code failed;
    for (auto [from, to] : {std::pair{SERVDB_COMMAND, copies.command},
                            std::pair{NO_UNNAMED_FILES, copies.no_unnamed_files}}) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, failed);
        if (failed || chmod(to.c_str(), 0755) != 0) return false;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(become_nobody() && access(copies.command.c_str(), X_OK) == 0 &&
                      access(copies.no_unnamed_files.c_str(), R_OK) == 0
                  ? 0
                  : 1);
    int wstatus = 0;
    return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

} // namespace servdb::test
