// SPDX-License-Identifier: MIT
#include "processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Handed to posix_spawnp below, so each child starts with this process's own environment.
extern char **environ;

namespace bench {
namespace {

// The driver's exit status when it cannot show a file as /etc/services.
constexpr int no_namespace = 3;

// Starts `args` with standard output on `out` (or /dev/null when negative)
// and standard error on /dev/null; returns its exit status, or -1.
int spawn_and_wait(const std::vector<std::string> &args, int out) {
    // The pointers refer into the strings of `args`, which must stay unchanged until the spawn;
    // the null pointer added last ends the list.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    // `status` is read only after a successful spawn and wait. A program that a signal killed has
    // no exit status, so it gives -1 too.
    if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

bool run_command(const std::vector<std::string> &args) {
    return spawn_and_wait(args, -1) == 0;
}

PeerRun run_peer(const std::string &driver, const std::string &services, const std::string &queries,
                 double seconds) {
    PeerRun run;
    // The driver writes its result line here through its standard output.
    FILE *out = std::tmpfile();
    if (out == nullptr) {
        run.why = "cannot make a temporary file";
        return run;
    }
    int status = spawn_and_wait({driver, services, queries, std::to_string(seconds)}, fileno(out));
    double ns = 0;
    // The child shares this file's offset and leaves it past what it wrote, so reading has to go
    // back to the start.
    std::rewind(out);
    if (status == no_namespace)
        run.why = "no private mount namespace: the C library reads /etc/services only";
    else if (status != 0 || std::fscanf(out, "%lu %lf %lu", &run.lookups, &ns, &run.hits) != 3 ||
             run.lookups == 0)
        run.why = "the peer driver failed: " + driver;
    else
        run.ran = true;
    // The driver's second field is in nanoseconds: 2500000000 becomes 2.5 seconds. It stays 0 when
    // nothing was parsed.
    run.seconds = ns * 1e-9;
    std::fclose(out);
    return run;
}

} // namespace bench
