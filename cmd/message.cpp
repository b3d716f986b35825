// SPDX-License-Identifier: MIT
#include "message.h"
#include "netdb/db/paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace servdb::cmd {
namespace {

const char *command = nullptr;
bool quiet_run = false;
unsigned warnings = 0;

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
    if (command)
        std::fprintf(stderr, "Try 'servdb %s --help'.\n", command);
    else
        std::fputs("Try 'servdb --help'.\n", stderr);
    return exit_failure;
}

void warn_line(const char *file, unsigned line, const char *why) {
    if (!quiet_run && warnings < warning_limit) complain("%s:%u: warning: %s", file, line, why);
    warnings++;
}

void set_quiet(bool quiet) {
    quiet_run = quiet;
}

void finish_warnings(const char *file) {
    if (!quiet_run && warnings > warning_limit)
        complain("%s: warning: %u more warnings not shown", file, warnings - warning_limit);
}

std::string build_command(const char *db, const char *file) {
    std::string command = "servdb build";
    if (std::strcmp(db, SERVDB_DB_PATH) != 0) command += std::string(" -o ") + db;
    if (file && std::strcmp(file, SERVDB_FILE_PATH) != 0) command += std::string(" ") + file;
    return command;
}

void set_command(const char *name) {
    command = name;
}

const char *operand_path(const char *operand) {
    return operand && std::strcmp(operand, "-") == 0 ? "/dev/stdin" : operand;
}

} // namespace servdb::cmd
