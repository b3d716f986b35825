/* SPDX-License-Identifier: MIT */
/*
 * servdb-bench-launcher: runs commands for servdb-bench-processes and
 * reports what each cost.  It reads one command a line (its words separated
 * by single spaces) and answers each with "STATUS SECONDS MAX_RSS_KB
 * FAULTS": the exit status (-1 when it did not exit), the wall time from
 * before the spawn to after the wait, the command's maximum resident set
 * and its page faults (minor and major).
 *
 * A process started by a clone of its parent begins its maximum resident
 * set with the parent's, so the commands measured are started by this
 * small program rather than by the driver, whose own set grows with the
 * services file it reads.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

enum { words_max = 64 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void run(char *line) {
    char *argv[words_max + 1];
    int argc = 0;
    for (char *word = strtok(line, " \n"); word && argc < words_max; word = strtok(NULL, " \n"))
        argv[argc++] = word;
    argv[argc] = NULL;
    int status = -1, waited;
    struct rusage usage = {0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double start = now();
    if (argc > 0 && posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) == 0 &&
        wait4(pid, &waited, 0, &usage) == pid && WIFEXITED(waited))
        status = WEXITSTATUS(waited);
    double seconds = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    printf("%d %.9f %ld %ld\n", status, seconds, usage.ru_maxrss,
           usage.ru_minflt + usage.ru_majflt);
    fflush(stdout);
}

int main(void) {
    char line[4096];
    while (fgets(line, sizeof line, stdin)) run(line);
    return 0;
}
