// SPDX-License-Identifier: MIT
#include "support/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace servdb::test {
namespace {

// Runs a program to its end and returns its exit status with its stdout and stderr captured apart.
// run_program() makes two temporary files and forks; exec_child() sets up the child and replaces
// it with the program, while the parent waits and then reads both files back. Files rather than
// pipes let the program write at length without the parent draining it meanwhile.
std::string read_all(std::FILE *file) {
    std::rewind(file);
    std::string bytes;
    char buf[65536];
    while (size_t n = std::fread(buf, 1, sizeof buf, file)) bytes.append(buf, n);
    std::fclose(file);
    return bytes;
}

[[noreturn]] void exec_child(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options, int out, int err) {
    // The mask and the limits set here survive execv, so they bind the program itself.
    umask(options.umask);
    if (options.file_size_limit >= 0) {
        rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.cpu_seconds >= 0) {
        rlimit limit{rlim_t(options.cpu_seconds), rlim_t(options.cpu_seconds)};
        setrlimit(RLIMIT_CPU, &limit);
    }
    int in = open(options.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 tells that apart from the 126 of failed stream setup.
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
}

} // namespace

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const RunOptions &options) {
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    if (!out || !err) throw std::runtime_error("tmpfile failed");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(program, args, options, fileno(out), fileno(err));
    int wstatus;
    if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = read_all(out);
    outcome.err = read_all(err);
    return outcome;
}

Outcome servdb(const std::vector<std::string> &args, const RunOptions &options) {
    return run_program(SERVDB_COMMAND, args, options);
}

} // namespace servdb::test
