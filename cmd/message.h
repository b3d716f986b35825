// How the command talks to its user on stderr: every line starts with the
// command's name, so that it can be told apart in a script's output.
#pragma once

namespace servdb::cmd {

// Prints "servdb: " and the formatted message, then a newline.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints the message as complain() does, then a hint at --help; returns the
// exit status of a usage error.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

constexpr int exit_failure = 1;

} // namespace servdb::cmd
