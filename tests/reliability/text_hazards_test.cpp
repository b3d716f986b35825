// SPDX-License-Identifier: MIT
// Services files that are legal bytes but unkind: NUL bytes, lines of
// megabytes, an entry with ten thousand aliases, a million copies of one
// line, files that end without a newline.  Each has one answer, the same
// from the text source and from the database `servdb build` makes of it,
// with the source opened per lookup and kept open; the source's memory is
// its fixed state whatever the file holds.  And a file that changes under a
// kept-open source part way through a scan.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "netdb/source.h"
#include "netdb/source_text.h"
#include "netdb/state.h"
#include "support/child.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

using namespace std::string_literals;

std::string repeat(const std::string &piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// `line` and a comment, `size` bytes in all.
std::string exactly(std::string line, size_t size) {
    line += " #";
    line.resize(size, 'c');
    return line;
}

// `line` and blanks, `size` bytes in all.
std::string padded(std::string line, size_t size) {
    line.resize(size, ' ');
    return line;
}

struct probe {
    unsigned port;
    const char *proto;
    const char *expected;
};

struct hazard {
    const char *name;
    std::string (*text)();
    std::vector<probe> probes;
};

void PrintTo(const hazard &h, std::ostream *out) {
    *out << h.name;
}

const hazard hazards[] = {
    {"nul_byte",
     [] {
         return "before 60/tcp\n"
                "nul 61/tcp a\0b\n"
                "n\0ame 62/tcp\n"
                "comment 63/tcp # c\0mment\n"
                "after 64/tcp\n"s;
     },
     {{60, "tcp", "before 60/tcp"},
      {61, nullptr, "-"},
      {62, nullptr, "-"},
      {63, "tcp", "comment 63/tcp"},
      {64, nullptr, "after 64/tcp"}}},
    {"megabyte_lines",
     [] {
         return std::string(8 << 20, 'x') + " tail 53/tcp\n" + repeat("ok 57/tcp\r", 400000) +
                "\n" + "next 54/tcp\n" + "# " + std::string(4 << 20, 'y') + "\ttail 55/tcp\n" +
                std::string(5 << 20, 'z') + " last 56/tcp";
     },
     {{53, nullptr, "-"},
      {57, nullptr, "-"},
      {54, "tcp", "next 54/tcp"},
      {55, nullptr, "-"},
      {56, nullptr, "-"}}},
    {"ten_thousand_aliases",
     [] {
         std::string line = "many 70/tcp";
         for (int i = 1; i <= 10000; ++i) line += " a" + std::to_string(i);
         return line + "\nafter 71/tcp\n";
     },
     {{70, nullptr, "-"}, {71, "tcp", "after 71/tcp"}}},
    {"million_identical_lines",
     [] { return repeat("same 80/tcp alias\n", 1000000); },
     {{80, "tcp", "same 80/tcp alias"},
      {80, nullptr, "same 80/tcp alias"},
      {80, "udp", "-"},
      {81, nullptr, "-"}}},
    {"ends_with_cr",
     [] { return "first 90/tcp\nx 91/tcp alias\r"s; },
     {{90, "tcp", "first 90/tcp"}, {91, nullptr, "x 91/tcp alias"}}},
    {"ends_in_a_comment", [] { return "x 94/tcp # no newline"s; }, {{94, "tcp", "x 94/tcp"}}},
    {"ends_in_a_nul",
     [] { return "first 90/tcp\nx 96/tcp\0"s; },
     {{90, "tcp", "first 90/tcp"}, {96, nullptr, "-"}}},
    {"ends_at_the_line_limit",
     [] { return "first 90/tcp\n" + exactly("limit 93/tcp", SERVENT_LINE_MAX); },
     {{90, "tcp", "first 90/tcp"}, {93, "tcp", "limit 93/tcp"}}},
    {"ends_over_the_line_limit",
     [] { return "first 90/tcp\n" + padded("limit 93/tcp", SERVENT_LINE_MAX + 1); },
     {{90, "tcp", "first 90/tcp"}, {93, nullptr, "-"}}},
    {"ends_in_a_comment_of_buffers",
     [] { return "first 90/tcp\nlong 98/tcp #" + std::string(3 * _SERVENT_BUFSIZE, 'c'); },
     {{90, "tcp", "first 90/tcp"}, {98, "tcp", "long 98/tcp"}}},
    {"megabyte_comments",
     [] {
         return "svc 4445/tcp a1 # " + std::string(20000, 'c') + "\n" +
                padded("at-limit 4446/udp", SERVENT_LINE_MAX) + "# " + std::string(4 << 20, 'c') +
                " x 4447/tcp\n" + padded("over 4448/tcp", SERVENT_LINE_MAX + 1) + "# c\n" +
                "after 4449/tcp\n";
     },
     {{4445, "tcp", "svc 4445/tcp a1"},
      {4446, nullptr, "at-limit 4446/udp"},
      {4447, nullptr, "-"},
      {4448, nullptr, "-"},
      {4449, "tcp", "after 4449/tcp"}}},
    {"ends_over_a_buffer",
     [] { return std::string(3 * _SERVENT_BUFSIZE, ' ') + "x 97/tcp"; },
     {{97, nullptr, "-"}}},
};

class TextHazard : public ::testing::TestWithParam<hazard> {
  protected:
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
};

TEST_P(TextHazard, OneAnswerFromTheTextAndItsDatabase) {
    write_file(text, GetParam().text());
    Finished built = run_servdb({"build", "--allow-empty", "-o", db, text});
    ASSERT_EQ(built.status, 0) << built.err.substr(0, 2000);
    struct {
        const char *db_path, *file_path;
        uint32_t flags;
    } const sources[] = {{nullptr, text.c_str(), 0},
                         {nullptr, text.c_str(), SERVENT_KEEPOPEN},
                         {db.c_str(), nullptr, 0},
                         {db.c_str(), nullptr, SERVENT_KEEPOPEN}};
    for (const auto &source : sources) {
        servent_state state{};
        state.db_path = source.db_path;
        state.file_path = source.file_path;
        state.flags = source.flags;
        for (const probe &p : GetParam().probes)
            EXPECT_EQ(lookup(state, p.port, p.proto), p.expected)
                << p.port << "/" << (p.proto ? p.proto : "(any)") << " from "
                << (source.db_path ? "database" : "text") << (source.flags ? " kept open" : "");
        _endservent_r(&state);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TextHazard, ::testing::ValuesIn(hazards),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TextHazards, AMillionRepeatsAreReportedAndKeptInFileOrder) {
    TempDir dir;
    write_file(dir.file("services"), repeat("same 80/tcp alias\n", 1000000));
    Finished built = run_servdb({"build", "-o", dir.file("db"), dir.file("services")});
    ASSERT_EQ(built.status, 0);
    EXPECT_NE(built.err.find("servdb: " + dir.file("services") +
                             ":101: warning: repeats the port and protocol of line 1: "
                             "found by name, not by port\n"),
              std::string::npos);
    EXPECT_NE(built.err.find("servdb: " + dir.file("services") +
                             ": warning: 999899 more warnings not shown\n"),
              std::string::npos);
    EXPECT_NE(built.err.find("1000000 entries stored, 0 lines skipped"), std::string::npos)
        << built.err.substr(built.err.size() - 200);
}

// The builder reads any file, a pipe included, but an endless one only up to
// a size no services file reaches; then it fails and writes nothing.
TEST(TextHazards, BuildReadsAPipeButNoEndlessFile) {
    TempDir dir;
    std::string fifo = dir.file("fifo"), db = dir.file("db");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { write_file(fifo, "a 1/tcp\nb 2/udp # comment\n"); });
    Finished from_pipe = run_servdb({"build", "-o", db, fifo});
    writer.join();
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    servent_state state{};
    state.db_path = db.c_str();
    EXPECT_EQ(lookup(state, 2, nullptr), "b 2/udp");

    std::string endless = dir.file("endless.cdb");
    Finished from_zero = run_servdb({"build", "-o", endless, "/dev/zero"});
    EXPECT_EQ(from_zero.status, 1);
    EXPECT_NE(from_zero.err.find("/dev/zero: cannot read past 256 MiB"), std::string::npos)
        << from_zero.err;
    EXPECT_NE(access(endless.c_str(), F_OK), 0);
}

// A kept-open text source reads its file a buffer at a time.  When the file
// changes part way through a scan, the scan serves the bytes it already
// holds and then whatever the file holds at the later offsets, ends, and
// the next lookup (which rewinds) sees the new file whole.
class ChangedMidScan : public ::testing::Test {
  protected:
    void SetUp() override {
        for (unsigned port = 1; port <= 3000; ++port)
            old_text += "svc-" + std::to_string(port) + " " + std::to_string(port) + "/tcp\n";
        write_file(text, old_text);
        state.file_path = text.c_str();
        state.flags = SERVENT_KEEPOPEN;
        ASSERT_EQ(_setservent_r(1, &state), 0);
        while (servdb::priv(&state)->_text._lineno < 200) ASSERT_EQ(_servent_getline(&state), 0);
    }
    void TearDown() override { _endservent_r(&state); }

    // Reads to the end of the input; the number of lines read.
    size_t rest_of_scan() {
        size_t lines = 0;
        for (servent entry{}; _servent_getline(&state) != -1; ++lines) {
            _servent_parseline(&state, &entry);
            if (lines > old_text.size()) break;
        }
        return lines;
    }

    TempDir dir;
    std::string text = dir.file("services");
    std::string old_text;
    servent_state state{};
};

TEST_F(ChangedMidScan, Shrunk) {
    ASSERT_EQ(truncate(text.c_str(), 100), 0);
    size_t lines = rest_of_scan();
    EXPECT_GT(lines, 0u) << "the lines already read in are served";
    EXPECT_LT(lines, _SERVENT_BUFSIZE / 12u) << "nothing past the buffer of the old file";
    EXPECT_EQ(lookup(state, 1, "tcp"), "svc-1 1/tcp");
    EXPECT_EQ(lookup(state, 500, nullptr), "-");
    ASSERT_EQ(truncate(text.c_str(), 0), 0);
    EXPECT_EQ(lookup(state, 1, nullptr), "-");
}

TEST_F(ChangedMidScan, RewrittenInPlace) {
    std::string new_text = old_text;
    for (size_t at = 0; (at = new_text.find("svc-", at)) != std::string::npos; at += 4)
        new_text.replace(at, 4, "new-");
    write_file(text, new_text); // truncates and writes the same size again
    size_t lines = rest_of_scan();
    EXPECT_GT(lines, 2000u);
    EXPECT_LT(lines, 3000u);
    EXPECT_EQ(lookup(state, 1, "tcp"), "new-1 1/tcp");
    EXPECT_EQ(lookup(state, 3000, "tcp"), "new-3000 3000/tcp");
}

TEST_F(ChangedMidScan, Grown) {
    write_file(text, old_text + "late 4000/tcp\n");
    EXPECT_EQ(rest_of_scan(), 3000u - 200u + 1u);
    EXPECT_EQ(lookup(state, 4000, "tcp"), "late 4000/tcp");
}

} // namespace
} // namespace servdb::test
