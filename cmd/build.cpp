// servdb build: compiles a services file into the keyed database.  The file
// is read through the library's own text source and parser, so every entry
// that a scan of the file would find is stored, and nothing else.
#include <cdb.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

const char build_help[] = "Usage: servdb build [-o DB] [--strict] [FILE]\n"
                          "Compile the services file FILE (default " SERVDB_FILE_PATH ")\n"
                          "into the keyed services database DB (default " SERVDB_DB_PATH ").\n"
                          "\n"
                          "Lines that a lookup in FILE would pass over, and repeated\n"
                          "port/protocol pairs, are reported as warnings and left out.\n"
                          "\n"
                          "  -o, --output DB  write the database to DB\n"
                          "      --strict     fail, writing nothing, on any warning\n"
                          "      --help       show this help\n";

namespace {

struct BuildOptions {
    const char *input = SERVDB_FILE_PATH;
    const char *output = SERVDB_DB_PATH;
    bool strict = false;
};

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, BuildOptions &options) {
    Options args(argc, argv);
    while (const char *name = args.next()) {
        std::string option = name;
        if (option == "--help") {
            std::fputs(build_help, stdout);
            return 0;
        } else if (option == "--strict") {
            if (args.has_value()) return usage_error("build: option '--strict' takes no value");
            options.strict = true;
        } else if (option == "-o" || option == "--output") {
            options.output = args.value();
            if (!options.output) return usage_error("build: option '%s' needs a value", name);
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
        std::fprintf(stderr, "servdb: %s:%u: warning: %s\n", input_, line, why.c_str());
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

int write_database(const BuildOptions &options, servent_state &source) {
    Replacement output(options.output);
    if (!output.create()) return exit_failure;
    Compiler compiler(options.input, output.fd());
    if (!compile_lines(source, compiler)) {
        complain("%s: cannot read: %s", options.input, std::strerror(source._error));
        return exit_failure;
    }
    if (!compiler.finish()) {
        complain("%s: cannot write: %s", options.output, std::strerror(compiler.error()));
        return exit_failure;
    }
    if (options.strict && compiler.skipped() > 0) {
        complain("%s skipped, nothing written (--strict)",
                 count(compiler.skipped(), "line", "lines").c_str());
        return exit_failure;
    }
    if (!output.commit()) return exit_failure;
    complain("%s stored, %s skipped, %s", count(compiler.stored(), "entry", "entries").c_str(),
             count(compiler.skipped(), "line", "lines").c_str(), options.output);
    return 0;
}

} // namespace

int run_build(int argc, char **argv) {
    BuildOptions options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;

    auto source = std::make_unique<servent_state>();
    // Any file serves, a pipe included, up to a size no services file has.
    int input = open(options.input, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        complain("%s: %s", options.input, std::strerror(errno));
        return exit_failure;
    }
    _servent_openstream(source.get(), input, SERVENT_STREAM_MAX);
    int status = write_database(options, *source);
    _servent_close(source.get());
    return status;
}

} // namespace servdb::cmd
