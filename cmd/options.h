// SPDX-License-Identifier: MIT
// Reading a command's arguments with getopt_long, as Unix commands do:
// options anywhere among the operands, "--" to end them, long options
// abbreviated to any unique prefix, a value as --db=DB or --db DB, short
// options bundled with the value attached or following (-qoDB, -qo DB).
// An argument of a dash and a digit ("-1") is an operand: no option looks
// like a number, and a negative port is better told as such.
#pragma once

#include <getopt.h>
#include <span>
#include <string>
#include <vector>

namespace servdb::cmd {

// One option of a command besides -h and --help, which every command has.
struct option_spec {
    const char *name; // the long name, without the dashes
    char letter;      // the short name, or 0 for none
    bool takes_file;  // whether it takes a value: a file name, never empty
};

class arguments {
  public:
    // `argv[0]` is the command's name, which messages begin with; `help` is
    // printed for -h or --help.
    arguments(int argc, char **argv, std::span<const option_spec> specs, const char *help);

    // The index in the specs of the next option given, or -1 once every
    // argument is read, or the help printed, or a usage error reported:
    // status() then tells which.  Operands met on the way are collected.
    int next();

    // The file name given with the option last returned.
    const char *value() const { return value_; }

    // -1 when the arguments were read to their end and are good; else the
    // exit status: 0 after the help, 1 after a usage error.
    int status() const { return status_; }

    const std::vector<const char *> &operands() const { return operands_; }

  private:
    int finish(int status);
    int spec_of(int val) const;
    std::string typed_name(int spec, int word) const;
    std::string abbreviated(const std::string &typed) const;
    int report_misuse(int code, int word);

    int argc_;
    char **argv_;
    std::span<const option_spec> specs_;
    const char *help_;
    std::vector<option> long_options_;
    std::string short_options_;
    bool at_word_start_ = true;
    const char *value_ = nullptr;
    int status_ = -1;
    bool done_ = false;
    std::vector<const char *> operands_;
};

} // namespace servdb::cmd
