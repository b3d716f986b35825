// SPDX-License-Identifier: MIT
// Running the servdb command (or another program) as a user would, and
// capturing what it says.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace servdb::test {

struct Outcome {
    int status = -1; // the exit status; -1 when the program did not exit
    std::string out, err;
};

struct RunOptions {
    std::string input = "/dev/null"; // standard input
    mode_t umask = 022;
    long long file_size_limit = -1; // bytes a written file may reach; -1: none
    long long cpu_seconds = -1;     // processor time allowed; -1: no limit
};

// Runs `program` with `args` and waits for it.
Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const RunOptions &options = {});

// Runs the servdb command under test.
Outcome servdb(const std::vector<std::string> &args, const RunOptions &options = {});

} // namespace servdb::test
