// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into the servdb command by tests: openat(2) with
// O_TMPFILE fails with EOPNOTSUPP, as on a file system that makes no unnamed
// files, so that the command's fallback for such file systems runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

int openat(int directory, const char *path, int flags, ...) {
    static int (*next)(int, const char *, int, ...);
    int mode = 0;
    // The mode is there only with the flags that create a file.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (next == NULL) {
        // ISO C has no conversion of an object pointer to a function pointer.
        void *found = dlsym(RTLD_NEXT, "openat");
        memcpy(&next, &found, sizeof next);
    }
    return next(directory, path, flags, mode);
}
