// SPDX-License-Identifier: MIT
// Reading a command's arguments: options (-o DB, --db DB, --db=DB, --strict)
// anywhere among the operands, and "--" to end the options.  An argument of
// a dash and digits ("-1") is an operand: no option looks like a number, and
// a negative port is better told as such.
#pragma once

#include <string>
#include <vector>

namespace servdb::cmd {

class Options {
  public:
    // `argv[0]` is the command's own name and is not read.
    Options(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // The next option's name ("-o", "--db"), or null when every argument has
    // been read.  Operands met on the way are collected.
    const char *next();

    // The value of the option last returned: the part after '=' or else the
    // next argument; null when there is none.
    const char *value();

    // value() where a file is named: null when there is none or it is empty.
    const char *path();

    // Whether the option last returned came with "=VALUE".
    bool has_value() const { return attached_ != nullptr; }

    // Whether the option last returned is -h or --help.
    bool is_help() const { return name_ == "-h" || name_ == "--help"; }

    const std::vector<const char *> &operands() const { return operands_; }

  private:
    int argc_;
    char **argv_;
    int next_ = 1;
    bool only_operands_ = false;
    std::string name_;
    const char *attached_ = nullptr;
    std::vector<const char *> operands_;
};

// Answers -h or --help: prints `help` and returns 0.  "--help=VALUE" is a
// usage error.
int show_help(const Options &args, const char *help);

// The usage error of an option of `command` that takes no value but was
// given one, or of one that needs a file name.
int takes_no_value(const char *command, const char *option);
int needs_file_name(const char *command, const char *option);

} // namespace servdb::cmd
