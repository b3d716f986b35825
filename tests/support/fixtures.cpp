// SPDX-License-Identifier: MIT
#include "support/fixtures.h"

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace servdb::test {

// Builds services texts in memory and derives from such a text the lookup arguments to try on it.
// The texts come from literals, counters or a fixed seed, so a call with the same arguments gives
// the same text on every run. lookups_for() passes a text through ports_in(), which gathers a map
// from port to protocols, and turns that map into PORT and PORT/PROTO strings.
std::string mixed_services() {
    std::string aliases32, aliases33;
    for (int i = 0; i < 32; ++i) aliases32 += " al" + std::to_string(i);
    aliases33 = aliases32 + " al32";
    // Several lines come in pairs one step apart: 32 and 33 aliases, names of 255 and 256 bytes,
    // protocols of 255 and 256. The NUL byte is added as a std::string because a plain literal
    // would end at it. The last line has no newline, so a reader also meets an entry that stops at
    // the end of the file.
    return "# services of a made-up site\n"
           "ftp-data\t20/tcp\n"
           "ftp\t\t21/tcp\n"
           "ssh\t\t22/tcp\n"
           "ssh\t\t22/udp\t\tsshd\n"
           "ssh\t\t22/sctp\n"
           "\n"
           "smtp\t\t25/tcp\t\tmail\n"
           "domain\t\t53/udp\t\tnameserver dns\n"
           "domain\t\t53/tcp\t\tnameserver dns\t# udp comes first for this port\n"
           "http\t\t80/tcp\t\twww www-http\n"
           "www-alt\t\t80/tcp\t\trepeated\n"
           "http\t\t80/udp\t\twww\n"
           "http\t\t80/sctp\n"
           "http\t\t80/dccp\n"
           "quic\t\t443/udp\n"
           "https\t\t443/tcp\n"
           "https\t\t443/udp\t\trepeated\n"
           "bad\t\t99999/tcp\n"
           "worse\t\t-1/tcp\n"
           "junk\t\t12x/tcp\n"
           "signed\t\t+7/tcp\n"
           "noslash\t\t88\n"
           "noproto\t\t81/\n"
           "lonely\n"
           "   # an indented comment\n"
           "tcpmux\t\t1/tcp\n"
           "zero\t\t0/tcp\n"
           "top\t\t65535/udp\tlast\n"
           "trailing\t8080/tcp\twebcache # a comment after the aliases\n"
           "\tindented\t8081/tcp\n"
           "spaced    8082/tcp    a   b   c   \n"
           "many\t\t5000/tcp\n"
           "many\t\t5000/udp\n"
           "many\t\t5000/sctp\n"
           "many\t\t5000/dccp\n"
           "many\t\t5000/ddp\n"
           "many\t\t5000/x-proto\n"
           "averyveryverylongname\t5001/tcp\n"
           "slashed\t\t5002/tcp/v2\n"
           "aliases32\t6000/tcp" +
           aliases32 + "\n" + "aliases33\t6001/tcp" + aliases33 + "\n" + std::string(255, 'n') +
           " 6002/tcp\n" + std::string(256, 'n') + " 6003/tcp\n" + "longproto 6004/" +
           std::string(255, 'p') + "\n" + "longerproto 6005/" + std::string(256, 'p') + "\n" +
           "longline 6006/tcp " + std::string(1100, 'x') + "\n" + "nul\t\t6007/tcp" +
           std::string(1, '\0') + "x\n" + "after-nul\t6007/tcp\n" + "unterminated\t9999/tcp";
}

std::string crlf_services() {
    std::string text;
    for (char c : mixed_services()) {
        // The CR goes in only before an existing newline, so the unterminated last line stays
        // without either.
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

std::string generated_services(unsigned entries) {
    static const char *const protos[] = {"tcp", "udp", "sctp", "dccp", "ddp"};
    // The standard fixes the output of mt19937 but not that of its distributions, so taking plain
    // remainders keeps the text identical across standard libraries.
    std::mt19937 random(20240611);
    std::ostringstream text;
    for (unsigned i = 0; i < entries; ++i) {
        // Drawing from half as many ports as there are entries forces repeats: 4000 entries share
        // ports 0 to 1999.
        unsigned port = random() % (entries / 2);
        const char *proto = protos[random() % 5];
        text << "svc" << i << "\t" << port << "/" << proto;
        // Counts down, so a draw of 3 appends the suffixes -3, -2 and -1, and a draw of 0 appends
        // no alias.
        for (unsigned a = random() % 4; a > 0; --a) text << " alias" << i << "-" << a;
        text << "\n";
        switch (random() % 100) {
        case 0:
            text << "# comment " << i << "\n";
            break;
        case 1:
            text << "\n";
            break;
        case 2:
            // Adding 70000 puts the port past 65535 whatever was drawn: 12 becomes 70012, which
            // has five digits but is out of range.
            text << "broken" << i << " " << 70000 + port << "/tcp\n";
            break;
        }
    }
    return text.str();
}

std::vector<Fixture> all_fixtures() {
    return {{"mixed", mixed_services()},
            {"crlf", crlf_services()},
            {"generated", generated_services(4000)}};
}

namespace {

// Accepts one to five digits and nothing else, so "+7" and "12x" fail on a character. The length
// check comes first and keeps stoul within range; "99999" passes it and is then refused by the
// comparison with 65535.
bool decimal_port(const std::string &digits, unsigned &port) {
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    port = static_cast<unsigned>(std::stoul(digits));
    return port <= 65535;
}

// Every port, and the protocols of each, written as PORT/PROTO anywhere in
// the file outside a comment.
std::map<unsigned, std::set<std::string>> ports_in(const std::string &text) {
    std::map<unsigned, std::set<std::string>> ports;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) {
            // Splits at the first slash only, so "5002/tcp/v2" gives port 5002 with the protocol
            // "tcp/v2".
            size_t slash = word.find('/');
            unsigned port;
            if (slash == std::string::npos || !decimal_port(word.substr(0, slash), port)) continue;
            std::string proto = word.substr(slash + 1);
            if (!proto.empty() && proto.back() == '\r') proto.pop_back();
            // Indexing the map records the port even when no usable protocol follows, so "81/"
            // still leads to a lookup of port 81. A protocol with a NUL byte in it is left out, as
            // a command argument cannot carry one.
            auto &protos = ports[port];
            if (!proto.empty() && proto.find('\0') == std::string::npos) protos.insert(proto);
        }
    }
    return ports;
}

} // namespace

std::vector<std::string> lookups_for(const std::string &text) {
    auto ports = ports_in(text);
    // Starting with a made-up name means that a protocol found in none of the entries is asked for
    // too.
    std::set<std::string> every_proto{"nosuchproto"};
    for (const auto &[port, protos] : ports) every_proto.insert(protos.begin(), protos.end());
    // Every protocol at every port while that stays small; else each port's
    // own protocols and a few others.
    bool all = ports.size() * every_proto.size() <= 20000;
    std::vector<std::string> others{"tcp", "udp", "nosuchproto"};
    std::vector<std::string> lookups;
    for (const auto &[port, protos] : ports) {
        std::string p = std::to_string(port);
        lookups.push_back(p);
        // For 4000 generated entries there are at most 2000 ports and 6 names, the made-up one
        // included; 12000 pairs are under the limit, so each port is asked with every name. Being
        // a set, it asks a protocol once even when it is both the port's own and one of the
        // others.
        std::set<std::string> asked = all ? every_proto : protos;
        if (!all) asked.insert(others.begin(), others.end());
        for (const std::string &proto : asked) lookups.push_back(p + "/" + proto);
    }
    // Each of these is asked only if the text lacks it, since a port in the map already has its
    // lookups.
    for (unsigned absent : {2u, 3u, 4242u, 65534u})
        if (!ports.count(absent)) {
            lookups.push_back(std::to_string(absent));
            lookups.push_back(std::to_string(absent) + "/tcp");
        }
    return lookups;
}

std::string versioned_services(char version, bool tcp_first, unsigned ports) {
    std::string text;
    for (unsigned p = 1; p <= ports; ++p) {
        std::string name = std::string(1, version) + "-" + std::to_string(p);
        std::string tcp = name + " " + std::to_string(p) + "/tcp " + version + "-alias\n";
        std::string udp = name + "-udp " + std::to_string(p) + "/udp\n";
        // With version 'a' and tcp_first, port 7 gives "a-7 7/tcp a-alias" and then "a-7-udp
        // 7/udp"; otherwise the same two lines swap places.
        text += tcp_first ? tcp + udp : udp + tcp;
    }
    return text;
}

std::string same_size_services(int version, unsigned ports) {
    std::string text;
    for (unsigned p = 1; p <= ports; ++p) {
        std::string n = std::to_string(10000 + (version == 0 ? p : p % ports + 1));
        text += "svc-" + n + " " + std::to_string(p) + "/tcp alias-" + n + "\n";
    }
    return text;
}

} // namespace servdb::test
