// SPDX-License-Identifier: MIT
// How the command talks to its user on stderr: every line starts with the
// command's name, so that it can be told apart in a script's output.
#pragma once

#include <string>

namespace servdb::cmd {

// Prints "servdb: " and the formatted message, then a newline.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints the message as complain() does, then a hint at the help of the
// command being run (or of servdb); returns the exit status of a usage error.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Names the command being run, for the hint of usage_error().
void set_command(const char *name);

// Warns about line `line` of `file`.  Of the warnings of one run, the first
// warning_limit are printed and the rest only counted; with quiet set, none.
void warn_line(const char *file, unsigned line, const char *why);
constexpr unsigned warning_limit = 100;
void set_quiet(bool quiet);

// Tells how many warnings about `file` were not printed, if any, once all
// are given.
void finish_warnings(const char *file);

// `word` as a word of a shell command line that gives the shell back exactly
// its bytes: as it is when it holds none that the shell reads otherwise,
// else quoted.  Suggested commands quote every file name with it, so that
// pasting one runs that very command.
std::string shell_quoted(const char *word);

// The command that builds the database `db` from the services file `file`
// (null: the default file), for messages that say what to run.
std::string build_command(const char *db, const char *file = nullptr);

// The path the library opens for a file operand: "-" is standard input,
// which has a path of its own.  Null stays null.
const char *operand_path(const char *operand);

constexpr int exit_failure = 1;
// servdb port and servdb name: a query found no entry.
constexpr int exit_not_found = 2;

} // namespace servdb::cmd
