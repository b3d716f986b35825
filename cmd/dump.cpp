// servdb dump: prints every entry of a keyed database as lines of a services
// file, such that building a database from them gives one that answers every
// lookup alike.  Each entry printed is what a lookup of its key answers, so
// a record that a lookup would refuse is reported, not printed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cdbr.h"
#include "cdbr_walk.h"
#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"
#include "options.h"

namespace servdb::cmd {

const char dump_help[] = "Usage: servdb dump [DB]\n"
                         "Print every entry of the keyed services database DB (default\n"
                         "" SERVDB_DB_PATH ") as services file lines, in port order.\n"
                         "'-' is standard input, which must then be a regular file.\n"
                         "\n"
                         "  -h, --help  show this help\n";

namespace {

// A port key found in the database; an empty protocol is the key without one.
struct PortKey {
    unsigned port;
    std::string proto;
    uint32_t pos; // of its record, so that keys keep the order they were written in
};

struct Keys {
    std::vector<PortKey> found;
    std::vector<uint32_t> foreign; // records whose key is no port key
};

int collect(void *context, const void *key, uint32_t keylen, const void *, uint32_t,
            uint32_t pos) noexcept {
    auto &keys = *static_cast<Keys *>(context);
    const auto *k = static_cast<const unsigned char *>(key);
    try {
        // Name keys, order keys and the marker hold nothing a port key
        // does not.
        if (keylen > 0 && k[0] >= 0x01 && k[0] <= 0x03) return 0;
        // A port key: 0x00, the protocol name's length, the port, the name.
        if (keylen < 4 || k[0] != 0 || k[1] != keylen - 4 || std::memchr(k + 4, 0, keylen - 4))
            keys.foreign.push_back(pos);
        else
            keys.found.push_back({unsigned(k[2]) << 8 | k[3],
                                  std::string(reinterpret_cast<const char *>(k + 4), keylen - 4),
                                  pos});
    } catch (...) {
        return 1;
    }
    return 0;
}

// Keeps one key of each port and protocol, the one written first, as a
// lookup finds it; then orders them by port and, within a port, as written.
void order(std::vector<PortKey> &keys) {
    auto by_key = [](const PortKey &a, const PortKey &b) {
        return std::tie(a.port, a.proto, a.pos) < std::tie(b.port, b.proto, b.pos);
    };
    std::sort(keys.begin(), keys.end(), by_key);
    auto same_key = [](const PortKey &a, const PortKey &b) {
        return a.port == b.port && a.proto == b.proto;
    };
    keys.erase(std::unique(keys.begin(), keys.end(), same_key), keys.end());
    std::sort(keys.begin(), keys.end(), [](const PortKey &a, const PortKey &b) {
        return std::tie(a.port, a.pos) < std::tie(b.port, b.pos);
    });
}

class Printer {
  public:
    explicit Printer(const char *path) : path_(path), lookup_(path, nullptr) {}

    // Prints the entries of one port's keys.  The entry found without a
    // protocol comes first, so that a build from the output finds it first
    // too; the others follow in the order they were written.
    void print_port(std::vector<PortKey>::const_iterator begin,
                    std::vector<PortKey>::const_iterator end) {
        std::string first = print_first(begin, end);
        for (auto k = begin; k != end; ++k)
            if (!k->proto.empty() && k->proto != first) print_key(*k);
    }

    void foreign(uint32_t pos) {
        warnings_++;
        complain("%s: warning: record at offset %u has no port key, skipped", path_, pos);
    }

    unsigned warnings() const { return warnings_; }

  private:
    // Prints the entry found without a protocol, through its own key when
    // it has one; returns its protocol, or "" when there is none.
    std::string print_first(std::vector<PortKey>::const_iterator begin,
                            std::vector<PortKey>::const_iterator end) {
        auto any = std::find_if(begin, end, [](const PortKey &k) { return k.proto.empty(); });
        if (any == end) return "";
        const servent *entry = lookup_.find(any->port, nullptr);
        if (!entry) {
            damaged(*any);
            return "";
        }
        std::string proto = entry->s_proto;
        auto own = std::find_if(begin, end, [&](const PortKey &k) { return k.proto == proto; });
        if (own == end)
            print_entry(stdout, *entry);
        else
            print_key(*own);
        return proto;
    }

    void print_key(const PortKey &key) {
        const servent *entry = lookup_.find(key.port, key.proto.c_str());
        if (entry)
            print_entry(stdout, *entry);
        else
            damaged(key);
    }

    void damaged(const PortKey &key) {
        warnings_++;
        complain("%s: warning: record at offset %u (%u%s%s) is not a valid entry, skipped", path_,
                 key.pos, key.port, key.proto.empty() ? "" : "/", key.proto.c_str());
    }

    const char *path_;
    Lookup lookup_;
    unsigned warnings_ = 0;
};

// Reads the keys of the database at `path`; false, with the reason told,
// when it is not a database that can be read whole.
bool read_keys(const char *path, Keys &keys) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        complain("%s: %s; run '%s' to create it", path, std::strerror(errno),
                 build_command(path).c_str());
        return false;
    }
    if (fd < 0) {
        complain("%s: %s", path, std::strerror(errno));
        return false;
    }
    close(fd);
    cdbr db{};
    bool walked = _cdbr_open(&db, path, 1) == 0 && _cdbr_walk(&db, collect, &keys) == 0;
    _cdbr_close(&db);
    if (!walked) complain("%s: not a services database", path);
    return walked;
}

} // namespace

int run_dump(int argc, char **argv) {
    Options args(argc, argv);
    while (const char *name = args.next()) {
        if (!args.is_help()) return usage_error("dump: unknown option '%s'", name);
        return show_help(args, dump_help);
    }
    if (args.operands().size() > 1) return usage_error("dump: more than one DB given");
    const char *path = args.operands().empty() ? SERVDB_DB_PATH : args.operands()[0];
    if (std::strcmp(path, "-") == 0) path = "/dev/stdin";

    Keys keys;
    if (!read_keys(path, keys)) return exit_failure;
    order(keys.found);
    Printer printer(path);
    for (uint32_t pos : keys.foreign) printer.foreign(pos);
    for (auto begin = keys.found.cbegin(); begin != keys.found.cend();) {
        auto end = std::find_if(begin, keys.found.cend(),
                                [&](const PortKey &k) { return k.port != begin->port; });
        printer.print_port(begin, end);
        begin = end;
    }
    return printer.warnings() == 0 ? 0 : exit_failure;
}

} // namespace servdb::cmd
