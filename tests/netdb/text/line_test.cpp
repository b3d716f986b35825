// SPDX-License-Identifier: MIT
// Why a line of the services text file holds an entry or not: the builder
// reports these reasons, and the text source skips every line but entries.

#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "netdb/text/line.h"
#include "support/lookup.h"

namespace servdb::test {
namespace {

// Runs parse_servent_line over a table of lines, each paired with the status it must give and, for
// some entries, the text the parsed result must print as. Two small helpers build the lines whose
// length or alias count sits at a limit or one past it. Each line is laid by hand into a
// text_cursor's buffer, at two positions, so no file is read. The status is compared for every
// line, and then either the entry's text or the wording of the reason is checked.
struct line_case {
    std::string line;
    line_status status;
    const char *entry; // as "name port/proto alias...", for entries
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Each alias brings its own leading space, so the result can follow a protocol directly:
// aliases(2) gives " a0 a1". The numbering keeps the aliases distinct.
std::string aliases(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i);
    return s;
}

TEST(ServentLine, StatusOfEachKindOfLine) {
    // Lines containing a NUL are built with an explicit length or by appending, since a plain
    // literal would end at the NUL. The padded cases put the end of the line or its '#' on either
    // side of byte 64: 7 + 56 spaces is 63 bytes, 7 + 57 letters is 64. Leading blanks count
    // towards SERVENT_LINE_MAX: the last two lines are exactly that long and one byte longer.
    const line_case cases[] = {
        {"http 80/tcp www", line_status::entry, "http 80/tcp www"},
        {"\thttp\t80/tcp\twww\t", line_status::entry, "http 80/tcp www"},
        {"http 80/tcp#www", line_status::entry, "http 80/tcp"},
        {"http 80/tcp www\r", line_status::entry, "http 80/tcp www"},
        {"http 80/tcp\rx", line_status::entry, "http 80/tcp\rx"},
        {"h 0/t", line_status::entry, "h 0/t"},
        {"h 65535/t", line_status::entry, "h 65535/t"},
        {"h 000080/t", line_status::entry, "h 80/t"},
        {"h 1234/t", line_status::entry, "h 1234/t"},
        {"h 00065535/t", line_status::entry, "h 65535/t"},
        {"h 000000080/t", line_status::entry, "h 80/t"},
        {"h 80/t/u", line_status::entry, "h 80/t/u"},
        {"", line_status::blank, nullptr},
        {" \t ", line_status::blank, nullptr},
        {"# http 80/tcp", line_status::blank, nullptr},
        {"  # comment", line_status::blank, nullptr},
        {"\r", line_status::blank, nullptr},
        {"http", line_status::no_port, nullptr},
        {"http # 80/tcp", line_status::no_port, nullptr},
        {"http 80", line_status::no_proto, nullptr},
        {"http 80/", line_status::no_proto, nullptr},
        {"http /tcp", line_status::bad_port, nullptr},
        {"http 65536/tcp", line_status::bad_port, nullptr},
        {"http 99999/tcp", line_status::bad_port, nullptr},
        {"http 12345678/tcp", line_status::bad_port, nullptr},
        {"http 8:/tcp", line_status::bad_port, nullptr},
        {"http 8\xb8/tcp", line_status::bad_port, nullptr},
        {"http 99999999999999999999/tcp", line_status::bad_port, nullptr},
        {"http -1/tcp", line_status::bad_port, nullptr},
        {"http +80/tcp", line_status::bad_port, nullptr},
        {"http 8 0/tcp", line_status::no_proto, nullptr},
        {"http 8\t/tcp", line_status::no_proto, nullptr},
        {"http 0x50/tcp", line_status::bad_port, nullptr},
        {std::string("ht\0tp 80/tcp", 12), line_status::nul_byte, nullptr},
        {std::string("http 80/tcp w\0w", 15), line_status::nul_byte, nullptr},
        {std::string("http 80/tcp # \0", 15), line_status::entry, "http 80/tcp"},
        {repeat('n', SERVENT_NAME_MAX) + " 1/tcp", line_status::entry, nullptr},
        {repeat('n', SERVENT_NAME_MAX + 1) + " 1/tcp", line_status::name_too_long, nullptr},
        {"n 1/tcp " + repeat('a', SERVENT_NAME_MAX + 1), line_status::name_too_long, nullptr},
        {"n 1/" + repeat('p', SERVENT_NAME_MAX), line_status::entry, nullptr},
        {"n 1/" + repeat('p', SERVENT_NAME_MAX + 1), line_status::proto_too_long, nullptr},
        {"n 1/tcp" + aliases(SERVENT_ALIASES_MAX), line_status::entry, nullptr},
        {"n 1/tcp" + aliases(SERVENT_ALIASES_MAX + 1), line_status::too_many_aliases, nullptr},
        {"n 1/tcp" + repeat(' ', 56), line_status::entry, "n 1/tcp"},
        {"n 1/tcp" + repeat('a', 57), line_status::entry, nullptr},
        {"n 1/tcp a" + repeat(' ', 54) + "#" + repeat('c', 40), line_status::entry, "n 1/tcp a"},
        {"n 1/tcp a" + repeat(' ', 55) + "#" + repeat('c', 40), line_status::entry, "n 1/tcp a"},
        {"n 1/tcp a" + repeat(' ', 54) + "b #c", line_status::entry, "n 1/tcp a b"},
        {std::string("n 1/tcp #") + repeat('c', 60) + '\0', line_status::entry, "n 1/tcp"},
        {repeat(' ', SERVENT_LINE_MAX - 7) + "n 1/tcp", line_status::entry, "n 1/tcp"},
        {repeat(' ', SERVENT_LINE_MAX - 6) + "n 1/tcp", line_status::too_long, nullptr},
    };
    // At the buffer's start, and ending where the last line of a full
    // buffer ends, with only its terminating byte after it: the bytes past a
    // line are read ahead of need only where the buffer holds them.
    auto text = std::make_unique<text_cursor>();
    for (const line_case &c : cases) {
        // The subtraction is unsigned, so a case must be shorter than the buffer or the offset
        // wraps round.
        for (size_t at : {size_t(0), sizeof text->_buf - 1 - c.line.size()}) {
            // Refilled on each pass, so nothing of the previous line remains; a parser running
            // past the end would take up x's and change the result.
            memset(text->_buf, 'x', sizeof text->_buf);
            memcpy(text->_buf + at, c.line.data(), c.line.size());
            text->_buf[at + c.line.size()] = '\n';
            // _line is the offset where the line starts, and _len leaves out the newline.
            text->_line = static_cast<uint32_t>(at);
            text->_len = static_cast<uint32_t>(c.line.size());
            servent entry{};
            line_status status = parse_servent_line(*text, entry);
            EXPECT_EQ(status, c.status) << '"' << c.line << "\" at " << at;
            // A null entry text means that only the status is checked, as for the lines at a
            // length limit.
            if (status == line_status::entry && c.entry) {
                // The port is printed from its parsed value, so "h 000080/t" comes back as "h
                // 80/t".
                EXPECT_EQ(entry_line(&entry), c.entry) << "at " << at;
            }
            if (status != line_status::entry) {
                EXPECT_STRNE(describe(status), "entry");
            }
        }
    }
}

} // namespace
} // namespace servdb::test
