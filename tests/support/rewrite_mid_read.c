// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into the servdb command by tests: before the
// command's first read at an offset past a file's start, the file named by
// SERVDB_TEST_REWRITE is written over in place with the bytes of the file
// named by SERVDB_TEST_REWRITE_WITH, as an editor that writes in place may do
// while the command reads it.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static void rewrite(void) {
    const char *target = getenv("SERVDB_TEST_REWRITE");
    const char *with = getenv("SERVDB_TEST_REWRITE_WITH");
    if (target == NULL || with == NULL) return;
    int from = open(with, O_RDONLY | O_CLOEXEC), to = open(target, O_WRONLY | O_CLOEXEC);
    char bytes[4096];
    ssize_t n;
    off_t size = 0;
    if (from < 0 || to < 0) abort();
    while ((n = read(from, bytes, sizeof bytes)) > 0) {
        if (write(to, bytes, (size_t)n) != n) abort();
        size += n;
    }
    if (n < 0 || ftruncate(to, size) != 0) abort();
    close(to);
    close(from);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    static int rewritten;
    if (offset > 0 && !rewritten) {
        rewritten = 1;
        rewrite();
    }
    return syscall(SYS_pread64, fd, buf, count, offset);
}
