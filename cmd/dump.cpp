// SPDX-License-Identifier: MIT
// servdb dump: prints the entries of a keyed database in file order (its
// order keys), as lines of a services file that the text source reads back
// to the same entries, so that `servdb dump DB | servdb build -o NEW -`
// gives a database that answers every lookup alike.
//
// The database is opened once and read whole into memory; its records are
// then gone through once, slot by slot, and an entry is printed only when
// its record decodes and its strings can be written as fields of a line.
// Everything else is reported.  Every step costs at most one pass over the
// file, so no crafted database makes a dump slow.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"
#include "netdb/db/format.h"
#include "netdb/db/paths.h"
#include "netdb/db/reader.h"
#include "netdb/db/reference.h"
#include "netdb/db/value.h"
#include "netdb/db/walk.h"
#include "options.h"

namespace servdb::cmd {

const char dump_help[] = "Usage: servdb dump [DB]\n"
                         "Print every entry of the keyed services database DB (default\n"
                         "" SERVDB_DB_PATH ")\n"
                         "as lines of a services file, in the order of the file it was built\n"
                         "from.  A record that is not a sound entry is reported, not printed.\n"
                         "'-' is standard input, which must then be a regular file.\n"
                         "\n"
                         "  -h, --help  show this help\n";

namespace {

// An entry's record: where it starts (0: none found).  Its value is found
// again under its order key when the entry is printed.
struct entry_record {
    uint32_t pos = 0;
};

// The records of the database that hold its entries, found in one walk.
struct entry_records {
    std::vector<entry_record> at;   // each entry's record, in file order
    std::vector<std::string> notes; // what is wrong with other records
    bool failed = false;            // out of memory
};

std::string at_offset(uint32_t pos) {
    return "record at offset " + std::to_string(pos);
}

// The walk's visitor: keeps each order record as its entry's, and notes
// what is wrong with the records it cannot place.
int note_record(void *context, const void *key, uint32_t keylen, const void *, uint32_t,
                uint32_t pos) noexcept {
    auto &e = *static_cast<entry_records *>(context);
    db_key k;
    try {
        if (!parse_key(static_cast<const unsigned char *>(key), keylen, k)) {
            e.notes.push_back(at_offset(pos) + " has a key of no kind a database holds");
        } else if (k.kind == db_key_kind::order) {
            if (k.index >= e.at.size())
                e.notes.push_back(at_offset(pos) + " has an order key of no entry");
            else if (e.at[k.index].pos != 0)
                e.notes.push_back(at_offset(pos) + " repeats entry " + std::to_string(k.index));
            else
                e.at[k.index] = {pos};
        }
    } catch (...) {
        e.failed = true;
        return 1;
    }
    return 0;
}

// Whether `s` can be a field of a services file line: not empty, and free
// of the bytes that end a field, a line or an entry.
bool field(const char *s) {
    return *s != '\0' && std::strpbrk(s, " \t\n#") == nullptr;
}

// The line of `entry`, fields one space apart, without its newline; empty
// when the text source could not read it back as the same entry.  A last
// field that ends in CR gets one more, as the source takes one CR off the
// end of a line.
std::string text_line(const servent &entry) {
    if (!field(entry.s_name) || !field(entry.s_proto)) return "";
    std::string line = entry.s_name;
    line += " " + std::to_string(host_port(entry.s_port)) + "/" + entry.s_proto;
    for (char **alias = entry.s_aliases; *alias; ++alias) {
        if (!field(*alias)) return "";
        line += ' ';
        line += *alias;
    }
    if (line.back() == '\r') line += '\r';
    if (line.size() > SERVENT_LINE_MAX) return "";
    return line;
}

class database_dump {
  public:
    explicit database_dump(const char *path) : path_(path) {}
    ~database_dump() { _cdbr_close(&db_); }

    // Opens and reads the database; false, with the reason told, when it is
    // not a services database that can be read.
    bool open() {
        if (_cdbr_open(&db_, path_, 1) != 0) return report_unusable(errno);
        db_marker marker;
        // An entry takes a record of its own: a count beyond what the file
        // can hold is a damaged marker.
        if (!cdbr_marker(db_, marker) || marker.entries > cdbr_entries_max(db_))
            return report_unusable(cdbr_not_a_database);
        entries_.at.assign(marker.entries, entry_record{});
        if (_cdbr_walk(&db_, note_record, &entries_) == 0) return true;
        return report_unusable(entries_.failed ? ENOMEM : cdbr_not_a_database);
    }

    // Prints every entry in order; the number of problems reported.
    unsigned print() {
        for (const std::string &note : entries_.notes) warn(note + ", skipped");
        std::string lines;
        for (uint32_t i = 0; i < entries_.at.size(); ++i) {
            std::string line = entry_line(i);
            if (line.empty()) continue;
            lines += line;
            lines += '\n';
            if (lines.size() >= 1 << 16) flush(lines);
        }
        flush(lines);
        if (warnings_ > warning_limit)
            complain("%s: warning: %u more warnings not shown", path_, warnings_ - warning_limit);
        return warnings_;
    }

  private:
    std::string entry_line(uint32_t i) {
        auto pos = entries_.at[i].pos;
        if (pos == 0) {
            warn("entry " + std::to_string(i) + " is missing");
            return "";
        }
        servent entry{};
        char *aliases[SERVENT_ALIASES_MAX + 1];
        // The order key refers to the record of its entry's value.
        unsigned char key[order_key_size];
        make_order_key(i, key);
        const void *found;
        uint32_t found_length;
        if (find_entry(&db_, key, order_key_size, &found, &found_length) != cdbr_found ||
            !decode_checked(aliases, entry, found, found_length)) {
            warn(at_offset(pos) + " (entry " + std::to_string(i) +
                 ") is not a valid entry, skipped");
            return "";
        }
        std::string line = text_line(entry);
        if (line.empty())
            warn(at_offset(pos) + " (entry " + std::to_string(i) +
                 ") cannot be written as a services file line, skipped");
        return line;
    }

    // On a terminal the lines are for reading, and a crafted name must not
    // drive it; elsewhere they are a services file, written byte for byte.
    void flush(std::string &lines) {
        if (terminal_)
            print_escaped_lines(lines);
        else
            std::fwrite(lines.data(), 1, lines.size(), stdout);
        lines.clear();
    }

    static void print_escaped_lines(const std::string &lines) {
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            print_escaped(stdout, lines.substr(at, end - at).c_str());
            std::fputc('\n', stdout);
            at = end + 1;
        }
    }

    // Of a damaged file's many problems, the first few tell what is wrong.
    void warn(const std::string &what) {
        if (++warnings_ <= warning_limit) complain("%s: warning: %s", path_, what.c_str());
    }

    // Says why the database cannot be dumped; false.
    bool report_unusable(int error) {
        if (error == ENOENT)
            complain("%s: %s; run '%s' to create it", path_, std::strerror(error),
                     build_command(path_).c_str());
        else if (error == cdbr_not_a_database && special_file(path_))
            complain("%s: not a regular file", path_);
        else if (error == cdbr_not_a_database)
            complain("%s: not a services database", path_);
        else
            complain("%s: %s", path_, std::strerror(error));
        return false;
    }

    const char *path_;
    bool terminal_ = isatty(STDOUT_FILENO) == 1;
    cdbr db_{};
    entry_records entries_{};
    unsigned warnings_ = 0;
};

} // namespace

int run_dump(int argc, char **argv) {
    arguments args(argc, argv, {}, dump_help);
    args.next(); // the command has no option of its own: reads to the end
    if (args.status() >= 0) return args.status();
    if (args.operands().size() > 1) return usage_error("dump: more than one DB given");
    const char *path = args.operands().empty() ? SERVDB_DB_PATH : args.operands()[0];
    database_dump dump(operand_path(path));
    if (!dump.open()) return exit_failure;
    return dump.print() == 0 ? 0 : exit_failure;
}

} // namespace servdb::cmd
