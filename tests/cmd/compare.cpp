// SPDX-License-Identifier: MIT
#include "compare.h"

#include <sstream>

#include "support/lookup.h"

namespace servdb::test {

// Compares texts, joins argument lists and counts lookups answered from a services file, on behalf
// of tests that drive the command. The first two work on plain strings, while the last goes
// straight to the library with a lookup state of its own, which it opens and closes within one
// call.
std::string first_difference(const std::string &expected, const std::string &actual) {
    std::istringstream a(expected), b(actual);
    std::string x, y;
    for (size_t line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, x));
        bool more_b = static_cast<bool>(std::getline(b, y));
        // Both texts ran out together with every line equal, yet "a\n" and "a" split into the same
        // lines, so only comparing the whole strings tells them apart.
        if (!more_a && !more_b) return expected == actual ? "" : "differ in the last newline";
        if (!more_a) x = "<end>";
        if (!more_b) y = "<end>";
        if (x != y || !more_a || !more_b)
            return "line " + std::to_string(line) + ": expected '" + x + "', got '" + y + "'";
    }
}

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string> &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

size_t answered_by_file(const std::string &path, const std::vector<std::string> &lookups) {
    servent_state state{};
    state.file_path = path.c_str();
    state.flags = SERVENT_KEEPOPEN;
    size_t answered = 0;
    for (const std::string &lookup : lookups) {
        // "22/udp" splits into 22 and "udp"; "22" has no slash, so the whole string is the port
        // and the protocol passed on is null.
        size_t slash = lookup.find('/');
        std::string proto = slash == std::string::npos ? "" : lookup.substr(slash + 1);
        unsigned port = static_cast<unsigned>(std::stoul(lookup.substr(0, slash)));
        if (servdb::test::lookup(state, port,
                                 slash == std::string::npos ? nullptr : proto.c_str()) != "-")
            answered++;
    }
    _endservent_r(&state);
    return answered;
}

} // namespace servdb::test
