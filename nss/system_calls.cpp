// SPDX-License-Identifier: MIT
// The system calls the module makes, defined in the module itself and
// hidden, on x86-64, whose calling convention for the kernel is fixed: as
// with its string routines (string_routines.cpp), every import saved is
// about 1,000 instructions of the dynamic loader in each process that loads
// the module.  Each sets errno and returns -1 (MAP_FAILED) on failure, as
// the C library's do.  None is a cancellation point: the module makes its
// calls with cancellation held off anyway (identity.h, no_cancel).  The
// kernel's `struct stat` on x86-64 is the C library's.  Its reads stay
// the C library's `pread`: a program may put its own in its place, as the
// module's tests do to count the pages a lookup reads.  It makes the calls
// the C library makes for the same routines (openat, newfstatat), so that a
// process's system-call filter, written against what the C library does,
// lets the module's calls through as it lets those of `files`.
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#define HIDDEN [[gnu::visibility("hidden")]]

namespace {

// The numbers of the calls made, from the kernel's x86-64 table.
constexpr long sys_close = 3, sys_mmap = 9, sys_munmap = 11, sys_sched_yield = 24, sys_openat = 257,
               sys_newfstatat = 262;

// From <fcntl.h>, which would declare the routines defined here.
constexpr long at_fdcwd = -100, at_empty_path = 0x1000;

// The kernel takes the call's number in rax and up to six arguments in
// rdi, rsi, rdx, r10, r8 and r9; it returns in rax, -errno on failure, and
// overwrites rcx and r11.
long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// The C library's way to report: -1 with errno set.
long reported(long result) {
    if (result < 0 && result > -4096) {
        errno = int(-result);
        return -1;
    }
    return result;
}

long pointer(const void *p) {
    return reinterpret_cast<long>(p);
}

} // namespace

extern "C" {

// Only ever called with the flags of a read; no mode.
HIDDEN int open(const char *path, int flags, ...) {
    return int(reported(kernel(sys_openat, at_fdcwd, pointer(path), flags)));
}

HIDDEN int close(int fd) {
    return int(reported(kernel(sys_close, fd)));
}

HIDDEN int stat(const char *path, struct stat *st) noexcept {
    return int(reported(kernel(sys_newfstatat, at_fdcwd, pointer(path), pointer(st), 0)));
}

HIDDEN int fstat(int fd, struct stat *st) noexcept {
    return int(reported(kernel(sys_newfstatat, fd, pointer(""), pointer(st), at_empty_path)));
}

HIDDEN void *mmap(void *at, size_t len, int prot, int flags, int fd, off_t off) noexcept {
    return reinterpret_cast<void *>(
        reported(kernel(sys_mmap, pointer(at), long(len), prot, flags, fd, off)));
}

HIDDEN int munmap(void *at, size_t len) noexcept {
    return int(reported(kernel(sys_munmap, pointer(at), long(len))));
}

HIDDEN int sched_yield() noexcept {
    return int(reported(kernel(sys_sched_yield)));
}
}
