// Reading a command's arguments: options (-o DB, --db DB, --db=DB, --strict)
// anywhere among the operands, and "--" to end the options.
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

    // Whether the option last returned came with "=VALUE".
    bool has_value() const { return attached_ != nullptr; }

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

} // namespace servdb::cmd
