// SPDX-License-Identifier: MIT
#include "message.h"

#include "format.h"
#include "netdb/db/paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace servdb::cmd {
namespace {

// Writes messages to stderr and keeps the state they share for the run: the command named in
// hints, the quiet flag and the warning count. Until set_command() is called, usage errors point
// to the general help. finish_warnings() relies on the count that warn_line() has built up, so it
// comes last.
const char *command = nullptr;
bool quiet_run = false;
unsigned warnings = 0;

// The message is escaped whole: the file names and lines that it quotes
// may come from a crafted file, and must not drive the terminal or fake a
// line of their own.
void vcomplain(const char *format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(size_t(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    std::fputs("servdb: ", stderr);
    print_escaped(stderr, text.c_str());
    std::fputc('\n', stderr);
}

// Bytes that the shell takes as they are, wherever they stand in a word.
bool shell_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-./:,+@%=", c) != nullptr;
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
    // Counted even when not printed: of 103 warnings the first 100 appear and finish_warnings()
    // tells of 3 more; after exactly 100 it says nothing.
    warnings++;
}

void set_quiet(bool quiet) {
    quiet_run = quiet;
}

void finish_warnings(const char *file) {
    if (!quiet_run && warnings > warning_limit)
        complain("%s: warning: %u more warnings not shown", file, warnings - warning_limit);
}

std::string shell_quoted(const char *word) {
    bool plain = *word != '\0';
    for (const char *p = word; *p && plain; ++p) plain = shell_plain(*p);
    if (plain) return word;
    // Single quotes keep every byte but a quote and the control characters,
    // which are written as $'\xHH' outside them; a quote as \'.
    std::string quoted;
    bool in_quotes = false;
    auto quote = [&](bool open) {
        if (in_quotes != open) quoted += '\'';
        in_quotes = open;
    };
    auto put_code = [&quoted](unsigned char c) {
        char code[8];
        std::snprintf(code, sizeof code, "$'\\x%02x'", c);
        quoted += code;
    };
    for (const char *p = word; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_c1_control(p)) {
            quote(false);
            put_code(c);
            put_code(static_cast<unsigned char>(*++p));
        } else if (c < 0x20 || c == 0x7f) {
            quote(false);
            put_code(c);
        } else if (c == '\'') {
            quote(false);
            quoted += "\\'";
        } else {
            quote(true);
            quoted += char(c);
        }
    }
    quote(false);
    return quoted.empty() ? "''" : quoted;
}

std::string build_command(const char *db, const char *file) {
    std::string command = "servdb build";
    if (std::strcmp(db, SERVDB_DB_PATH) != 0) command += " -o " + shell_quoted(db);
    // A file whose name begins with a dash would be read as options.
    if (file && std::strcmp(file, SERVDB_FILE_PATH) != 0)
        command += (file[0] == '-' && file[1] != '\0' ? " -- " : " ") + shell_quoted(file);
    return command;
}

void set_command(const char *name) {
    // Only the pointer is kept, so the string must outlive every later usage_error().
    command = name;
}

const char *operand_path(const char *operand) {
    return operand && std::strcmp(operand, "-") == 0 ? "/dev/stdin" : operand;
}

} // namespace servdb::cmd
