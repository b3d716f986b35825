#include "message.h"

#include <cstdarg>
#include <cstdio>

namespace servdb::cmd {
namespace {

void vcomplain(const char *format, va_list args) {
    std::fputs("servdb: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

} // namespace

void complain(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vcomplain(format, args);
    va_end(args);
}

int usage_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vcomplain(format, args);
    va_end(args);
    std::fputs("Try 'servdb --help'.\n", stderr);
    return exit_failure;
}

} // namespace servdb::cmd
