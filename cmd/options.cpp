// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdio>
#include <cstring>

#include "message.h"

namespace servdb::cmd {
namespace {

// getopt_long's codes of the options without a letter: past every char.
constexpr int long_only = 256;
constexpr int help_spec = -2;

bool is_negative_number(const char *arg) {
    return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

} // namespace

arguments::arguments(int argc, char **argv, std::span<const option_spec> specs, const char *help)
    : argc_(argc), argv_(argv), specs_(specs), help_(help) {
    // '-': operands are returned in order among the options, as code 1;
    // ':': a missing value is told apart from an unknown option.
    short_options_ = "-:h";
    for (size_t i = 0; i < specs.size(); ++i) {
        int val = specs[i].letter ? specs[i].letter : long_only + int(i);
        long_options_.push_back(
            {specs[i].name, specs[i].takes_file ? required_argument : no_argument, nullptr, val});
        if (specs[i].letter) {
            short_options_ += specs[i].letter;
            if (specs[i].takes_file) short_options_ += ':';
        }
    }
    long_options_.push_back({"help", no_argument, nullptr, 'h'});
    long_options_.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0; // starts getopt_long afresh
}

int arguments::finish(int status) {
    done_ = true;
    status_ = status;
    return -1;
}

// The index in the specs of getopt_long's code `val`, help_spec for help,
// or -1 for none.
int arguments::spec_of(int val) const {
    if (val == 'h') return help_spec;
    if (val >= long_only && val - long_only < int(specs_.size())) return val - long_only;
    for (size_t i = 0; i < specs_.size(); ++i)
        if (val != 0 && specs_[i].letter == val) return int(i);
    return -1;
}

// The option as the user wrote it, short or long, in full: long options
// stand alone in their word, short ones follow a single dash.
std::string arguments::typed_name(int spec, int word) const {
    const option_spec *s = spec >= 0 ? &specs_[size_t(spec)] : nullptr;
    bool long_form = std::strncmp(argv_[word], "--", 2) == 0;
    if (long_form) return std::string("--") + (s ? s->name : "help");
    return std::string("-") + (s ? s->letter : 'h');
}

// The long options that the long option `typed` abbreviates, "--a or --b",
// when it abbreviates more than one (getopt_long takes one alone).
std::string arguments::abbreviated(const std::string &typed) const {
    std::string prefix = typed.substr(2), meant;
    int found = 0;
    for (const option &o : long_options_) {
        if (o.name == nullptr || std::strncmp(o.name, prefix.c_str(), prefix.size()) != 0) continue;
        meant += (found++ == 0 ? "--" : " or --") + std::string(o.name);
    }
    return found > 1 && !prefix.empty() ? meant : "";
}

// The usage error of getopt_long's '?' or ':', for the option in argv[word].
int arguments::report_misuse(int code, int word) {
    const char *command = argv_[0];
    int spec = spec_of(optopt);
    if (code == ':')
        return finish(usage_error("%s: option '%s' needs a file name", command,
                                  typed_name(spec, word).c_str()));
    if (spec == help_spec) return finish(usage_error("option '--help' takes no value"));
    if (spec >= 0) // a long option given a value it does not take
        return finish(
            usage_error("%s: option '%s' takes no value", command, typed_name(spec, word).c_str()));
    if (optopt != 0) return finish(usage_error("%s: unknown option '-%c'", command, optopt));
    const char *arg = argv_[word], *equals = std::strchr(arg, '=');
    std::string name = equals ? std::string(arg, equals) : std::string(arg);
    if (std::string meant = abbreviated(name); !meant.empty())
        return finish(
            usage_error("%s: option '%s' is ambiguous: %s", command, name.c_str(), meant.c_str()));
    return finish(usage_error("%s: unknown option '%s'", command, name.c_str()));
}

int arguments::next() {
    while (!done_) {
        int word = optind == 0 ? 1 : optind; // 0 until getopt_long has started
        if (at_word_start_ && word < argc_ && is_negative_number(argv_[word])) {
            operands_.push_back(argv_[word]);
            optind = word + 1;
            continue;
        }
        int code = getopt_long(argc_, argv_, short_options_.c_str(), long_options_.data(), nullptr);
        at_word_start_ = optind != word;
        if (code == -1) {
            operands_.insert(operands_.end(), argv_ + optind, argv_ + argc_);
            return finish(-1);
        }
        if (code == 1) {
            operands_.push_back(optarg);
            continue;
        }
        if (code == '?' || code == ':') return report_misuse(code, word);
        int spec = spec_of(code);
        if (spec == help_spec) {
            std::fputs(help_, stdout);
            return finish(0);
        }
        if (specs_[size_t(spec)].takes_file && *optarg == '\0')
            return finish(usage_error("%s: option '%s' needs a file name", argv_[0],
                                      typed_name(spec, word).c_str()));
        value_ = specs_[size_t(spec)].takes_file ? optarg : nullptr;
        return spec;
    }
    return -1;
}

} // namespace servdb::cmd
