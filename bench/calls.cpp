// SPDX-License-Identifier: MIT
#include "calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace bench {
namespace {

// Splits a list such as "O_RDONLY|O_CLOEXEC" at its bars and ORs the values together. It stops
// with false at the first name not in the table, leaving in flags what it had gathered, so the
// caller must drop the call.
bool open_flags(const std::string &names, int &flags) {
    static const std::pair<const char *, int> known[] = {
        {"O_RDONLY", O_RDONLY},      {"O_NOCTTY", O_NOCTTY},     {"O_NONBLOCK", O_NONBLOCK},
        {"O_CLOEXEC", O_CLOEXEC},    {"O_NOFOLLOW", O_NOFOLLOW}, {"O_LARGEFILE", O_LARGEFILE},
        {"O_DIRECTORY", O_DIRECTORY}};
    flags = 0;
    size_t start = 0;
    // The <= lets an empty list or a trailing bar yield one last empty name, which matches nothing
    // and so fails.
    while (start <= names.size()) {
        size_t bar = names.find('|', start);
        std::string name = names.substr(start, bar == std::string::npos ? bar : bar - start);
        // Tracked apart from flags because O_RDONLY is 0 and leaves no bit to test.
        bool found = false;
        for (const auto &[text, value] : known)
            if (name == text) flags |= value, found = true;
        if (!found) return false;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return true;
}

// One line of the trace as a call; false for a call that cannot be made again.
bool parse_call(const std::string &line, Call &call) {
    // Each pattern covers the whole line and accepts a successful result only, so a call that
    // returned -1 counts as unknown. In pread64 the greedy .* skips the printed data, leaving the
    // last two numbers as count and offset.
    static const std::regex open_re(R"re(^openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+)\) += \d+$)re"),
        fstat_re(R"re(^newfstatat\(\d+, "", 0x[0-9a-f]+, AT_EMPTY_PATH\) += 0$)re"),
        stat_re(R"re(^newfstatat\(AT_FDCWD, "([^"]*)", 0x[0-9a-f]+, 0\) += 0$)re"),
        pread_re(R"re(^pread64\(\d+, .*, (\d+), (\d+)\) += \d+$)re"),
        close_re(R"re(^close\(\d+\) += 0$)re");
    std::smatch m;
    if (std::regex_match(line, m, open_re)) {
        call = {Call::open, m[1], 0, 0, 0};
        return open_flags(m[2], call.flags);
    }
    if (std::regex_match(line, m, fstat_re)) return call = {Call::fstat, "", 0, 0, 0}, true;
    if (std::regex_match(line, m, stat_re)) return call = {Call::stat, m[1], 0, 0, 0}, true;
    if (std::regex_match(line, m, pread_re))
        return call = {Call::pread, "", 0, std::stoul(m[1]), std::stoul(m[2])}, true;
    if (std::regex_match(line, m, close_re)) return call = {Call::close, "", 0, 0, 0}, true;
    return false;
}

} // namespace

bool read_trace(const std::string &path, std::vector<Lookup> &lookups, std::string &why) {
    std::ifstream in(path);
    if (!in) return why = "cannot read " + path, false;
    lookups.clear();
    bool marked = false;
    Lookup current;
    // Reported only when the next mark arrives, so calls the program makes while exiting, after
    // the last mark, do not spoil the trace.
    std::string unknown; // a call of `current` that cannot be made again
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("getppid()", 0) == 0) {
            if (!unknown.empty()) return why = "a call made by a lookup: " + unknown, false;
            // The first mark only opens a lookup; three marks give two lookups. Two marks in a row
            // give an empty one.
            if (marked) lookups.push_back(current);
            current.clear();
            marked = true;
            continue;
        }
        Call call;
        // The program's startup calls come before the first mark and are skipped.
        if (!marked) continue;
        if (parse_call(line, call))
            current.push_back(call);
        else if (unknown.empty())
            unknown = line;
    }
    // What follows the last mark is the program's exit.
    if (lookups.empty()) return why = path + ": no lookup recorded", false;
    return true;
}

// The trace's descriptor numbers are not kept: fstat, pread and close act on the latest open's
// descriptor. A failure clears ok but the remaining calls are still made.
bool replay(const Lookup &lookup, std::vector<char> &buf) {
    int fd = -1;
    struct stat st;
    bool ok = true;
    for (const Call &c : lookup) {
        switch (c.kind) {
        case Call::open:
            ok &= (fd = open(c.path.c_str(), c.flags)) >= 0;
            break;
        case Call::fstat:
            ok &= fstat(fd, &st) == 0;
            break;
        case Call::stat:
            ok &= stat(c.path.c_str(), &st) == 0;
            break;
        case Call::pread:
            // The buffer only grows, so a caller that passes the same one again pays for the
            // allocation once.
            if (buf.size() < c.count) buf.resize(c.count);
            ok &= pread(fd, buf.data(), c.count, static_cast<off_t>(c.offset)) >= 0;
            break;
        case Call::close:
            ok &= close(fd) == 0;
            fd = -1;
            break;
        }
    }
    return ok;
}

void mark_trace() {
    // Made directly, so the mark reaches the kernel whatever the C library's wrapper does.
    syscall(SYS_getppid);
}

} // namespace bench
