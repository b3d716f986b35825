// SPDX-License-Identifier: MIT
// servdb-bench-generate [--dense | --two-aliases] ENTRIES FILE: writes a
// services file of exactly ENTRIES entries, the same bytes on every run and
// every machine.
//
// The file looks like a real one grown large: ports in ascending order,
// several protocols per port (two for small files, up to sixteen for a
// million entries), names and aliases of varied length, tabs and spaces
// between fields, comment lines, trailing comments and blank lines.  Ports 0
// and 65535 never appear, so a lookup of either scans the whole file.
//
// --dense packs the entries instead: consecutive ports from 1, each with
// eight protocols, as real files list well-known ranges.  --two-aliases
// gives every entry two aliases, for the size of a database whose entries
// each have several keys.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// splitmix64: a fixed, portable sequence, so the output depends on nothing
// but ENTRIES.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char *const protocols[] = {"tcp", "udp", "sctp", "dccp", "ddp",  "udplite", "quic", "rdp",
                                 "xtp", "ipx", "spx",  "tls",  "dtls", "ax25",    "vmtp", "hmp"};
constexpr unsigned protocol_count = sizeof protocols / sizeof protocols[0];

const char *const syllables[] = {"ar", "ba", "cor", "da", "el", "fi",  "gan", "ho", "is",  "jo",
                                 "ka", "lu", "mer", "na", "os", "pix", "qu",  "ro", "sa",  "tel",
                                 "ul", "ve", "wi",  "xe", "yo", "zu",  "net", "db", "ftp", "rpc"};
constexpr unsigned syllable_count = sizeof syllables / sizeof syllables[0];

std::string word(Random &random, unsigned min_syllables, unsigned max_syllables) {
    std::string w;
    unsigned n = min_syllables + random.below(max_syllables - min_syllables + 1);
    for (unsigned i = 0; i < n; ++i) w += syllables[random.below(syllable_count)];
    return w;
}

// Protocols per port: many for the large files, as the large ones exist to
// make the hash tables and the per-port keys work hard.
unsigned protocols_per_port(unsigned long entries) {
    if (entries <= 10000) return 2;
    unsigned long per_port = (entries + 62499) / 62500;
    return static_cast<unsigned>(
        std::clamp(per_port, 4ul, static_cast<unsigned long>(protocol_count)));
}

void write_header(FILE *out, unsigned long entries) {
    std::fprintf(out,
                 "# Services file generated for the servdb benchmarks: %lu entries.\n"
                 "#\n"
                 "# name\t\tport/protocol\taliases ...\t# comment\n"
                 "\n",
                 entries);
}

// Aliases of an entry: 0 to 3, mostly 0 or 1; or `fixed` when not negative.
unsigned alias_count(Random &random, int fixed) {
    unsigned aliases = random.below(8);
    if (fixed >= 0) return static_cast<unsigned>(fixed);
    return aliases < 3 ? 0 : aliases < 6 ? 1 : aliases - 4;
}

void write_entry(FILE *out, Random &random, const std::string &name, unsigned port,
                 const char *protocol, int fixed_aliases) {
    std::string line = name;
    // Pad the name to a tab stop or two, as hand-kept files do.
    line += name.size() < 8 ? "\t\t" : name.size() < 16 ? "\t" : " ";
    line += std::to_string(port) + "/" + protocol;
    unsigned aliases = alias_count(random, fixed_aliases);
    for (unsigned a = 0; a < aliases; ++a) line += (a == 0 ? "\t" : " ") + word(random, 1, 4);
    if (random.below(8) == 0) line += "\t# " + word(random, 2, 5) + " " + word(random, 1, 3);
    line += '\n';
    std::fputs(line.c_str(), out);
}

// Comment and blank lines between entries, now and then.
void write_filler(FILE *out, Random &random) {
    unsigned r = random.below(50);
    if (r == 0) std::fputs("\n", out);
    if (r <= 1) std::fprintf(out, "# %s %s service\n", word(random, 2, 4).c_str(), "registry");
}

constexpr unsigned dense_protocols = 8;

bool generate(unsigned long entries, bool dense, int fixed_aliases, FILE *out) {
    Random random{entries};
    unsigned per_port = dense ? dense_protocols : protocols_per_port(entries);
    unsigned long ports = (entries + per_port - 1) / per_port;
    if (ports > 65534) return false;
    write_header(out, entries);
    unsigned long written = 0;
    for (unsigned long i = 0; i < ports && written < entries; ++i) {
        unsigned port = static_cast<unsigned>(dense ? 1 + i : 1 + i * 65534 / ports);
        std::string name = word(random, 1, 5);
        for (unsigned p = 0; p < per_port && written < entries; ++p, ++written) {
            write_entry(out, random, name, port, protocols[p], fixed_aliases);
            write_filler(out, random);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool dense = argc == 4 && std::strcmp(argv[1], "--dense") == 0;
    bool two_aliases = argc == 4 && std::strcmp(argv[1], "--two-aliases") == 0;
    bool option = dense || two_aliases;
    if (argc != 3 + option) {
        std::fprintf(stderr,
                     "usage: servdb-bench-generate [--dense | --two-aliases] ENTRIES FILE\n");
        return 1;
    }
    const char *count = argv[1 + option], *path = argv[2 + option];
    char *end;
    unsigned long entries = std::strtoul(count, &end, 10);
    if (*end != '\0' || entries == 0) {
        std::fprintf(stderr, "servdb-bench-generate: bad number of entries '%s'\n", count);
        return 1;
    }
    FILE *out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    bool fits = generate(entries, dense, two_aliases ? 2 : -1, out);
    if (std::fclose(out) != 0 || !fits) {
        std::fprintf(stderr, "servdb-bench-generate: %s: cannot write %lu entries\n", path,
                     entries);
        return 1;
    }
    return 0;
}
