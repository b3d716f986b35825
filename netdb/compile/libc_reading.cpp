// SPDX-License-Identifier: MIT
// The C library's reading of a services line, as its answers show it:
//
// - the line ends at its first NUL byte, and then no newline ends it;
// - blanks are spaces, tabs, vertical tabs, form feeds and carriage returns;
// - the blanks that start the line are passed over, and a line that no
//   newline ends is read with as many of its last bytes again (the rest of
//   the line moved over the blanks, the bytes it leaves behind kept);
// - a '#' anywhere starts the comment;
// - the name is the first field; the port is read as strtoul reads it on
//   a 64-bit host (blanks, a sign, 0x for hexadecimal and a leading 0 for
//   octal), up to a '/' or the end of the line; no digit, any other byte
//   after them, or a value over 2^32 - 1 and the line holds no entry; a
//   port over 65535 keeps its low 16 bits;
// - the protocol runs from the last of the slashes that follow the port to
//   the next blank and may be empty, as it is when the port ends the line;
//   every field after it is an alias, however many and however long.
#include "netdb/compile/libc_reading.h"

#include <stdlib.h>

#include <algorithm>

#include "netdb/db/port.h"

namespace servdb {
namespace {

bool libc_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool servdb_blank(char c) {
    return c == ' ' || c == '\t';
}

// The C library's blanks that servdb takes for part of a field.
const char *other_blank(char c) {
    switch (c) {
    case '\v':
        return "vertical tab";
    case '\f':
        return "form feed";
    case '\r':
        return "carriage return";
    }
    return nullptr;
}

// The next field of `text` from `at` on, moving `at` past it; empty at the end.
std::string_view next_field(std::string_view text, size_t &at) {
    while (at < text.size() && libc_blank(text[at])) ++at;
    size_t start = at;
    while (at < text.size() && !libc_blank(text[at])) ++at;
    return text.substr(start, at - start);
}

// `text` as messages show bytes from a file: each control byte as \xHH.
std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The part of a line that servdb reads fields from: before its comment,
// without the carriage return that may end the line.
std::string_view servdb_entry_part(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.substr(0, line.find('#'));
}

// The port as servdb reads it: its second field, up to its first slash.
std::string_view servdb_port_text(std::string_view line) {
    std::string_view entry = servdb_entry_part(line);
    size_t at = 0;
    auto field = [&] {
        while (at < entry.size() && servdb_blank(entry[at])) ++at;
        size_t start = at;
        while (at < entry.size() && !servdb_blank(entry[at])) ++at;
        return entry.substr(start, at - start);
    };
    field();
    std::string_view port = field();
    return port.substr(0, port.find('/'));
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What is wrong with a port that servdb cannot read.
std::string bad_port(std::string_view port) {
    std::string shown = "port " + escaped(port);
    if (port.empty()) return "missing port before the slash";
    size_t dash = port.find('-');
    if (dash != 0 && dash != std::string_view::npos && all_digits(port.substr(0, dash)) &&
        all_digits(port.substr(dash + 1)))
        return "port range " + escaped(port) + " is not supported";
    for (char c : port)
        if (const char *blank = other_blank(c)) return std::string(blank) + " inside the port";
    if (port[0] == '-') return shown + " is negative";
    if (port[0] == '+') return shown + " has a sign";
    if (port.size() > 2 && port[0] == '0' && (port[1] == 'x' || port[1] == 'X'))
        return shown + " is hexadecimal";
    if (all_digits(port)) return shown + " is over 65535";
    return shown + " is not a number";
}

// Why the C library reads the port `digits` otherwise, if it does: it takes
// a leading zero for octal, so only 0 to 7 keep their value, and a port
// with an 8 or 9 after it holds no entry for the C library at all.
std::string octal_reading(std::string_view digits) {
    if (digits.size() < 2 || digits[0] != '0') return {};
    std::string_view value = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (value.size() <= 1 && (value.empty() || value[0] <= '7')) return {};
    return "port " + std::string(digits) + " has a leading zero, which the C library reads as " +
           (value.find_first_of("89") == std::string_view::npos ? "octal"
                                                                : "octal, passing over the line");
}

// A blank of the C library's that servdb reads as part of a field, in the
// part of the line that servdb reads: what makes the readings differ,
// whatever else the line holds.
const char *other_blank_inside(std::string_view line) {
    for (char c : servdb_entry_part(line))
        if (const char *blank = other_blank(c)) return blank;
    return nullptr;
}

std::string blank_difference(const char *blank) {
    return std::string(blank) + " inside the entry, which the C library reads as a blank";
}

// The longest reading a warning quotes: a line of a terminal.
constexpr size_t shown_max = 60;

} // namespace

void libc_reading::take(std::string_view line, bool ended) {
    line_.assign(line);
    ended_ = ended;
    entry_ = read(ended);
}

bool libc_reading::read(bool ended) {
    std::string_view line(line_);
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
        ended = false;
    }
    size_t blanks = 0;
    while (blanks < line.size() && libc_blank(line[blanks])) ++blanks;
    text_.assign(line.substr(blanks));
    if (!ended) text_.append(line.substr(line.size() - blanks));
    text_.resize(std::min(text_.find('#'), text_.size()));

    std::string_view text(text_);
    size_t at = 0;
    name_ = next_field(text, at);
    if (name_.empty()) return false;
    const char *start = text_.c_str() + at;
    char *end;
    unsigned long long value = strtoull(start, &end, 0);
    if (end == start || value > UINT32_MAX) return false;
    at = static_cast<size_t>(end - text_.c_str());
    if (at < text.size() && text[at] == '/') {
        while (at < text.size() && text[at] == '/') ++at;
        size_t from = at;
        while (at < text.size() && !libc_blank(text[at])) ++at;
        proto_ = text.substr(from, at - from);
    } else if (at == text.size()) {
        proto_ = {};
    } else {
        return false;
    }
    port_ = static_cast<uint32_t>(value & 0xffff);
    aliases_.clear();
    for (std::string_view alias; !(alias = next_field(text, at)).empty();)
        aliases_.push_back(alias);
    return true;
}

bool libc_reading::same_as(const servent &entry) const {
    if (name_ != entry.s_name || port_ != host_port(entry.s_port) || proto_ != entry.s_proto)
        return false;
    size_t i = 0;
    for (char **alias = entry.s_aliases; *alias != nullptr; ++alias, ++i)
        if (i == aliases_.size() || aliases_[i] != *alias) return false;
    return i == aliases_.size();
}

std::string libc_reading::shown() const {
    std::string line = std::string(name_) + " " + std::to_string(port_) + "/" + std::string(proto_);
    for (std::string_view alias : aliases_) line += " " + std::string(alias);
    if (line.size() > shown_max) line = line.substr(0, shown_max) + "...";
    return escaped(line);
}

std::string libc_reading::servdb_reason(line_status status) const {
    if (status == line_status::bad_port) return bad_port(servdb_port_text(line_));
    return describe(status);
}

std::string libc_reading::reading() const {
    return entry_ ? "the C library reads it as '" + shown() + "'"
                  : std::string("the C library passes over it");
}

std::string libc_reading::differences_of(const servent &entry) {
    if (const char *blank = other_blank_inside(line_)) return blank_difference(blank);
    std::string reading = this->reading();
    if (!ended_ && read(true) && same_as(entry))
        return "the last line starts with a blank and ends without a newline, so " + reading +
               ", its last bytes twice; end the file with a newline";
    std::string octal = octal_reading(servdb_port_text(line_));
    return octal.empty() ? reading : octal;
}

line_verdict libc_reading::compare(line_status status, const servent *entry) {
    if (status == line_status::blank) return {};
    if (status == line_status::too_long)
        // Only the line's first bytes were taken: the C library reads the
        // whole of it, however long.
        return {true, std::string(describe(status)) + ", which the C library reads whole"};
    if (status == line_status::entry) {
        if (entry_ && same_as(*entry)) return {};
        return {true, differences_of(*entry)};
    }
    if (!entry_) return {false, servdb_reason(status) + "; the C library skips this line too"};
    if (const char *blank = other_blank_inside(line_)) return {true, blank_difference(blank)};
    return {true, servdb_reason(status) + "; " + reading()};
}

} // namespace servdb
