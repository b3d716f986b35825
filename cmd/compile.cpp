// SPDX-License-Identifier: MIT
// The services file of a build or a check, compiled.
#include "compile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "message.h"

namespace servdb::cmd {

// Carries a services file from the command line to a compiler, and words the messages about it.
// The operand settles which path is read and how messages name it; the path is then opened, and
// its lines are fed to the compiler through a text cursor. Steps that can fail print their own
// reason, so a caller only has to stop.
int take_services_input(const std::vector<const char *> &operands, const char *command,
                        services_input &input) {
    if (operands.size() > 1) return usage_error("%s: more than one FILE given", command);
    if (!operands.empty()) {
        input.path = operands[0];
        input.named = true;
    }
    input.shown = std::strcmp(input.path, "-") == 0 ? "standard input" : input.path;
    return -1;
}

namespace {

// The default services file, if it is a regular file (EISDIR, EINVAL
// otherwise).
int open_regular(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0) return -1;
    int error = fstat(fd, &st) != 0   ? errno
                : S_ISREG(st.st_mode) ? 0
                : S_ISDIR(st.st_mode) ? EISDIR
                                      : EINVAL;
    if (error == 0) return fd;
    // close may overwrite errno, so the reason is put back after it for open_services_input to
    // read.
    close(fd);
    errno = error;
    return -1;
}

} // namespace

int open_services_input(const char *path, const char *shown, bool named) {
    // Standard input is duplicated, so that closing the returned descriptor leaves descriptor 0
    // open.
    int fd = std::strcmp(path, "-") == 0 ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
             : named                     ? open(path, O_RDONLY | O_CLOEXEC)
                                         : open_regular(path);
    if (fd < 0 && !named && (errno == EINVAL || errno == EISDIR))
        complain("%s: is not a regular file, as the default services file must be; name it "
                 "as FILE to read it all the same",
                 shown);
    else if (fd < 0)
        complain("%s: %s", shown, std::strerror(errno));
    return fd;
}

bool reproducible_time(std::optional<int64_t> &seconds) {
    const char *value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return true;
    int64_t n = 0;
    // The limit is tested before multiplying, so n never overflows: after 922337203685477580 a
    // final 7 gives exactly INT64_MAX, while an 8 is refused.
    for (const char *c = value; *c != '\0'; ++c) {
        // Up to the largest time the marker holds.
        if (*c < '0' || *c > '9' || n > (INT64_MAX - (*c - '0')) / 10) {
            complain("SOURCE_DATE_EPOCH is not a number of seconds since 1970 (digits only); "
                     "set it to one, or unset it");
            return false;
        }
        n = n * 10 + (*c - '0');
    }
    // Set only once every character has passed; a refused or unset value leaves `seconds`
    // untouched.
    seconds = n;
    return true;
}

bool compile_input(const char *shown, text_cursor &input, services_compiler &compiler) {
    if (compile_lines(input, compiler)) return true;
    // The stream's cap: a device or a runaway pipe, not a services file.
    if (text_error(input) == EFBIG)
        complain("%s: cannot read past %u MiB, far more than any services file holds", shown,
                 unsigned(input_max >> 20));
    else
        complain("%s: cannot read: %s", shown, std::strerror(text_error(input)));
    return false;
}

std::string count(uint32_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Call only when differences() is above zero, as both commands check first: at zero the
// subtraction below would wrap to 4294967295 further lines. With 3 differences the text ends in
// "(and 2 more lines ...)", with 1 nothing is added.
std::string first_refused_line(const char *shown, const services_compiler &compiler) {
    std::string line = std::string(shown) + ":" + std::to_string(compiler.first_difference_line()) +
                       ": " + compiler.first_difference();
    if (uint32_t others = compiler.differences() - 1; others > 0)
        line += " (and " + count(others, "more line", "more lines") +
                " that the C library reads otherwise)";
    return line;
}

} // namespace servdb::cmd
