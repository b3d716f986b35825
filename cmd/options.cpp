// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdio>
#include <cstring>

#include "message.h"

namespace servdb::cmd {
namespace {

bool is_operand(const char *arg) {
    return arg[0] != '-' || arg[1] == '\0' || (arg[1] >= '0' && arg[1] <= '9');
}

} // namespace

const char *Options::next() {
    while (next_ < argc_) {
        const char *arg = argv_[next_++];
        if (only_operands_ || is_operand(arg)) {
            operands_.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            only_operands_ = true;
            continue;
        }
        const char *equals = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
        name_ = equals ? std::string(arg, equals) : std::string(arg);
        attached_ = equals ? equals + 1 : nullptr;
        return name_.c_str();
    }
    return nullptr;
}

const char *Options::value() {
    if (attached_) return attached_;
    return next_ < argc_ ? argv_[next_++] : nullptr;
}

const char *Options::path() {
    const char *path = value();
    return path && *path ? path : nullptr;
}

int show_help(const Options &args, const char *help) {
    if (args.has_value()) return usage_error("option '--help' takes no value");
    std::fputs(help, stdout);
    return 0;
}

int takes_no_value(const char *command, const char *option) {
    return usage_error("%s: option '%s' takes no value", command, option);
}

int needs_file_name(const char *command, const char *option) {
    return usage_error("%s: option '%s' needs a file name", command, option);
}

} // namespace servdb::cmd
