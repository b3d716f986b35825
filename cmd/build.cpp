// servdb build: compiles a services file into the keyed database.  The file
// is read through the library's own text source and parser, so every entry
// that a scan of the file would find is stored, and nothing else.
#include <cdb.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "commands.h"
#include "db_format.h"
#include "format.h"
#include "message.h"
#include "options.h"
#include "replace.h"
#include "servent_line.h"
#include "servent_record.h"
#include "servent_source.h"

namespace servdb::cmd {

const char build_help[] =
    "Usage: servdb build [-o DB] [--strict] [--allow-empty] [-q] [FILE]\n"
    "Compile the services file FILE into the keyed services database DB.\n"
    "FILE may be a pipe; '-' is standard input.  By default:\n"
    "  FILE " SERVDB_FILE_PATH "\n"
    "  DB   " SERVDB_DB_PATH "\n"
    "\n"
    "Lines that a lookup in FILE would pass over, and repeated port/protocol\n"
    "pairs, are reported as warnings and left out.  The old database is replaced\n"
    "only once the new one is complete, and never by one without entries.\n"
    "\n"
    "  -o, --output DB    write the database to DB; without it, the directory of\n"
    "                     the default database is created when missing\n"
    "      --strict       fail, writing nothing, on any warning\n"
    "      --allow-empty  write the database even when FILE has no entries\n"
    "  -q, --quiet        print neither warnings nor the summary\n"
    "  -h, --help         show this help\n";

namespace {

struct BuildOptions {
    const char *input = SERVDB_FILE_PATH;
    const char *output = nullptr; // null: the default database
    bool strict = false;
    bool allow_empty = false;
    bool quiet = false;
};

// The flag that a switch sets, or null when `option` is none.
bool *switch_flag(const std::string &option, BuildOptions &options) {
    if (option == "--strict") return &options.strict;
    if (option == "--allow-empty") return &options.allow_empty;
    if (option == "-q" || option == "--quiet") return &options.quiet;
    return nullptr;
}

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, BuildOptions &options) {
    Options args(argc, argv);
    while (const char *name = args.next()) {
        std::string option = name;
        if (args.is_help()) return show_help(args, build_help);
        if (option == "-o" || option == "--output") {
            options.output = args.path();
            if (!options.output) return needs_file_name("build", name);
        } else if (bool *flag = switch_flag(option, options)) {
            if (args.has_value()) return takes_no_value("build", name);
            *flag = true;
        } else {
            return usage_error("build: unknown option '%s'", name);
        }
    }
    if (args.operands().size() > 1) return usage_error("build: more than one FILE given");
    if (!args.operands().empty()) options.input = args.operands()[0];
    return -1;
}

// The line of the first entry of each port and protocol, for reporting
// repeats.  Protocols are numbered as they come (a file has a handful), and
// the pairs kept in a flat open-addressing table: a node and a string per
// entry would cost a large build more than everything else it does.  A
// pair's first slot is near those of the pairs of the ports beside it, so a
// file in port order fills the table from one end to the other rather than
// missing the cache on every entry.
class FirstLines {
  public:
    // Records `line` as the first of `port` and `proto` unless one is
    // recorded already; returns the first.
    uint32_t insert(unsigned port, const char *proto, uint32_t line) {
        Key key{port, protocol_number(proto)};
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot &slot = find(key);
        if (slot.line == 0) {
            slot = {key, line};
            used_++;
        }
        return slot.line;
    }

  private:
    uint32_t protocol_number(std::string_view proto) {
        auto known = protocols_.find(proto);
        if (known == protocols_.end())
            known = protocols_.emplace(proto, uint32_t(protocols_.size())).first;
        return known->second;
    }

    struct Key {
        uint32_t port, protocol;
        bool operator==(const Key &) const = default;
    };
    struct Slot {
        Key key;
        uint32_t line; // 0 marks a free slot: lines count from 1
    };

    Slot &find(Key key) {
        size_t mask = slots_.size() - 1;
        size_t i = (size_t(key.port) * 64 + key.protocol) & mask;
        while (slots_[i].line != 0 && !(slots_[i].key == key)) i = (i + 1) & mask;
        return slots_[i];
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &slot : old)
            if (slot.line != 0) find(slot.key) = slot;
    }

    std::map<std::string, uint32_t, std::less<>> protocols_;
    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    size_t used_ = 0;
};

// Writes the entries of one services file into a database, in file order:
// each under the key of its own port and protocol, and the first one of
// each port also under the key without protocol, which is what a scan of the
// file finds first for a lookup without protocol.
class Compiler {
  public:
    Compiler(const char *input, int fd) : input_(input), port_seen_(65536) {
        if (cdb_make_start(&make_, fd) != 0) error_ = errno;
    }

    void add(const servent &entry, uint32_t line) {
        unsigned char key[SERVENT_KEY_MAX], value[SERVENT_VALUE_MAX];
        uint32_t keylen = make_port_key(entry.s_port, entry.s_proto, key);
        uint32_t vlen = encode_servent(entry, value);
        if (keylen == 0 || vlen == 0)
            return warn(line, "entry over the size limits of the database");
        unsigned port = host_port(entry.s_port);
        uint32_t first = first_lines_.insert(port, entry.s_proto, line);
        if (first != line)
            return warn(line, "duplicate of line " + std::to_string(first) + ", ignored");
        put(key, keylen, value, vlen);
        if (!port_seen_[port]) {
            port_seen_[port] = true;
            put(key, make_port_key(entry.s_port, nullptr, key), value, vlen);
        }
        stored_++;
    }

    void warn(uint32_t line, const std::string &why) {
        skipped_++;
        warn_line(input_, line, why.c_str());
    }

    // Writes the hash tables; false when any write failed.
    bool finish() {
        if (cdb_make_finish(&make_) != 0 && error_ == 0) error_ = errno;
        return error_ == 0;
    }

    // The errno of the first write that failed, or 0.
    int error() const { return error_; }
    uint32_t stored() const { return stored_; }
    uint32_t skipped() const { return skipped_; }

  private:
    void put(const unsigned char *key, uint32_t keylen, const unsigned char *value, uint32_t vlen) {
        if (error_ == 0 && cdb_make_add(&make_, key, keylen, value, vlen) != 0) error_ = errno;
    }

    const char *input_;
    cdb_make make_{};
    int error_ = 0;
    uint32_t stored_ = 0, skipped_ = 0;
    FirstLines first_lines_;
    std::vector<bool> port_seen_;
};

// Feeds every line of the open text source to the compiler, until the end or
// a failed write; false on a read error.
bool compile_lines(servent_state &source, Compiler &compiler) {
    while (compiler.error() == 0 && _servent_getline(&source) != -1) {
        servent entry;
        line_status status = parse_servent_line(source, entry);
        if (status == line_status::entry)
            compiler.add(entry, source._lineno);
        else if (status != line_status::blank)
            compiler.warn(source._lineno, describe(status));
    }
    return source._error == 0;
}

std::string count(uint32_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a build leaves behind when it refuses to replace the database.
const char *kept(const char *output) {
    struct stat st;
    return stat(output, &st) == 0 ? "left as it was" : "not written";
}

int write_database(const BuildOptions &options, const char *output, servent_state &source) {
    Replacement replacement(output);
    if (!replacement.create()) return exit_failure;
    Compiler compiler(options.input, replacement.fd());
    if (!compile_lines(source, compiler)) {
        complain("%s: cannot read: %s", options.input, std::strerror(source._error));
        return exit_failure;
    }
    if (!compiler.finish()) {
        complain("%s: cannot write: %s", output, std::strerror(compiler.error()));
        return exit_failure;
    }
    finish_warnings(options.input);
    if (options.strict && compiler.skipped() > 0) {
        complain("%s: %s skipped; %s %s (--strict)", options.input,
                 count(compiler.skipped(), "line", "lines").c_str(), output, kept(output));
        return exit_failure;
    }
    if (compiler.stored() == 0 && !options.allow_empty) {
        complain("%s: no entries; %s %s.  Name a services file, or give --allow-empty to "
                 "write a database without entries",
                 options.input, output, kept(output));
        return exit_failure;
    }
    if (!replacement.commit()) return exit_failure;
    if (!options.quiet)
        complain("%s stored, %s skipped, %s", count(compiler.stored(), "entry", "entries").c_str(),
                 count(compiler.skipped(), "line", "lines").c_str(), output);
    return 0;
}

// Whether the open input is the file at `output`: the operands mixed up, or
// two names of one file.  Writing would destroy the input.
bool same_file(const servent_state &source, const char *output) {
    struct stat in, out;
    return fstat(source._fd, &in) == 0 && stat(output, &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

// Creates the missing directories above the default database, each with
// mode 0755 whatever the umask: every reader must reach the database.
bool make_default_directory() {
    std::filesystem::path directory = std::filesystem::path(SERVDB_DB_PATH).parent_path();
    std::filesystem::path made;
    for (const auto &part : directory) {
        made /= part;
        if (mkdir(made.c_str(), 0755) == 0) {
            chmod(made.c_str(), 0755);
        } else if (errno != EEXIST) {
            complain("%s: cannot create the directory %s: %s", SERVDB_DB_PATH, made.c_str(),
                     std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int run_build(int argc, char **argv) {
    BuildOptions options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;
    set_quiet(options.quiet);
    const char *output = options.output ? options.output : SERVDB_DB_PATH;

    auto source = std::make_unique<servent_state>();
    source->file_path = std::strcmp(options.input, "-") == 0 ? "/dev/stdin" : options.input;
    if (_setservent_r(0, source.get()) != 0 || !(source->flags & SERVENT_TEXTFILE)) {
        complain("%s: %s", options.input, std::strerror(source->_error));
        return exit_failure;
    }
    int status = exit_failure;
    if (same_file(*source, output))
        complain("%s: is the database to write, %s; name the services file to read, or the "
                 "database with -o",
                 options.input, output);
    else if (options.output || make_default_directory())
        status = write_database(options, output, *source);
    _servent_close(source.get());
    return status;
}

} // namespace servdb::cmd
