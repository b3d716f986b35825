#include "options.h"

#include <cstring>

namespace servdb::cmd {

const char *Options::next() {
    while (next_ < argc_) {
        const char *arg = argv_[next_++];
        if (only_operands_ || arg[0] != '-' || arg[1] == '\0') {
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

} // namespace servdb::cmd
