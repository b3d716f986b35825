// SPDX-License-Identifier: MIT
// What the command prints of names that come from files: a file name, or a
// source path in a database's marker, may hold escape sequences, newlines
// and the shell's own characters.  Nothing of it reaches the terminal raw,
// no line of output can be forged, and every command the command suggests
// runs, pasted into a shell, exactly as it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// A name that a shell, a terminal and a reader of the output would each
// take for something else; it ends in UTF-8's CSI, U+009B.
const std::string hostile =
    "x;touch PWNED 'q' \"$HOME\" `id`\nstate:    fresh\n\x1b[31m\x7f\xc2\x9b";

bool has_control(const std::string &line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The lines of `text`, which must end in a newline.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> all;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        all.push_back(text.substr(at, end - at));
    return all;
}

// The words that bash gives a command `servdb ...` pasted as it is.
std::vector<std::string> words_pasted(const std::string &command) {
    Outcome run =
        run_program("/bin/bash", {"-c", "servdb() { printf '%s\\0' \"$@\"; }; " + command});
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    std::vector<std::string> words;
    for (size_t at = 0, end; (end = run.out.find('\0', at)) != std::string::npos; at = end + 1)
        words.push_back(run.out.substr(at, end - at));
    return words;
}

// The command that `message` suggests: from its "'servdb " to `until`.
std::string suggested(const std::string &message, const std::string &until) {
    size_t start = message.find("'servdb ");
    size_t end = message.find(until, start);
    if (start == std::string::npos || end == std::string::npos) return "";
    return message.substr(start + 1, end - start - 1);
}

class Escaping : public ::testing::Test {
  protected:
    // Every line of stdout and stderr free of control characters, and as
    // many of them as the command means to print.
    void expect_clean(const Outcome &run, size_t out_lines, size_t err_lines) {
        EXPECT_EQ(lines(run.out).size(), out_lines) << run.out;
        EXPECT_EQ(lines(run.err).size(), err_lines) << run.err;
        for (const std::string &line : lines(run.out + run.err))
            EXPECT_FALSE(has_control(line)) << line;
    }

    TempDir dir;
    std::string source = dir.file(hostile), db = dir.file("it's $db;" + hostile + ".cdb");
};

// The path in the marker is printed escaped, and the rebuild it suggests
// names both files as they are.
TEST_F(Escaping, StatusOfAStaleDatabase) {
    write_file(source, "ssh 22/tcp\n");
    ASSERT_EQ(servdb({"build", "-q", "-o", db, source}).status, 0);
    write_file(source, "ssh 22/tcp\n#\n");
    Outcome status = servdb({"status", "--db", db});
    EXPECT_EQ(status.status, 2);
    expect_clean(status, 6, 1);
    EXPECT_NE(status.out.find("\nsource:   " + dir.file("x;touch PWNED 'q' \"$HOME\" `id`") +
                              "\\x0astate:    fresh\\x0a\\x1b[31m\\x7f\\xc2\\x9b\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(words_pasted(suggested(status.err, "' to rebuild it")),
              (std::vector<std::string>{"build", "-o", db, source}));
}

// Every suggestion the command makes, each quoting a name of its own.
TEST_F(Escaping, SuggestedCommandsRunAsTheyRead) {
    write_file(source, "echo 010/tcp\n");
    struct {
        std::vector<std::string> args;
        size_t err_lines;
        const char *until;
        std::vector<std::string> words;
    } const cases[] = {
        {{"port", "--db", db, "7"}, 1, "' to create it", {"build", "-o", db}},
        {{"build", "-q", "--strict", "-o", db, source},
         1,
         "' names every",
         {"build", "--strict", "-o", db, source}},
        {{"port", "a;b $x\n"}, 2, "' to look up", {"name", "a;b $x\n"}},
        {{"name", "--db", db, "--file", source, "22/it's"}, 1, "' to look up", {"port", "22/it's"}},
    };
    for (const auto &c : cases) {
        Outcome run = servdb(c.args);
        EXPECT_NE(run.status, 0) << c.args[0];
        expect_clean(run, 0, c.err_lines);
        EXPECT_EQ(words_pasted(suggested(run.err, c.until)), c.words) << run.err;
    }
}

// A file named as an option would be, given after "--", is named after "--"
// in the command suggested too.
TEST_F(Escaping, SuggestedCommandsEndTheOptionsBeforeADash) {
    write_file(dir.file("-x"), "echo 010/tcp\n");
    Outcome run =
        run_program("/bin/bash", {"-c", "cd \"$1\" && exec \"$2\" build -q --strict -o db -- -x",
                                  "bash", dir.path().string(), SERVDB_COMMAND});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(words_pasted(suggested(run.err, "' names every")),
              (std::vector<std::string>{"build", "--strict", "-o", "db", "--", "-x"}))
        << run.err;
}

// Warnings name the file escaped, as every message does.
TEST_F(Escaping, WarningsOfABuild) {
    write_file(source, "bad 70000/tcp\necho 7/tcp\n");
    Outcome built = servdb({"build", "-o", db, source});
    EXPECT_EQ(built.status, 0);
    expect_clean(built, 0, 2);
    EXPECT_EQ(lines(built.err)[0].rfind("servdb: " + dir.file("x;touch PWNED 'q' \"$HOME\" `id`") +
                                            "\\x0astate:    fresh\\x0a\\x1b[31m\\x7f\\xc2\\x9b:1: "
                                            "warning: ",
                                        0),
              0u)
        << built.err;
}

} // namespace
} // namespace servdb::test
