// SPDX-License-Identifier: MIT
// Services files for the command's tests, written by the tests themselves,
// and the lookups that exercise them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace servdb::test {

struct Fixture {
    const char *name;
    std::string text;
};

// Names the fixture in test output rather than dumping its bytes.
inline void PrintTo(const Fixture &fixture, std::ostream *out) {
    *out << fixture.name;
}

// A hand-written file with duplicates, lines of every kind that a lookup
// skips, aliases, many protocols, and entries at each size limit.
std::string mixed_services();

// The same with CR LF line ends.
std::string crlf_services();

// `entries` lines drawn from a fixed seed: ports shared by several
// protocols, repeated port/protocol pairs, aliases, now and then a comment,
// a blank line or a bad line.
std::string generated_services(unsigned entries);

std::vector<Fixture> all_fixtures();

// One of two versions of a file that is swapped under concurrent lookups:
// for each port p from 1 to `ports`, "V-p p/tcp V-alias" and "V-p-udp p/udp"
// with V the version's letter, tcp first only when `tcp_first`, so that the
// answers without protocol differ between the versions by protocol too.
std::string versioned_services(char version, bool tcp_first, unsigned ports);

// One of two versions, 0 and 1, of a file whose databases built with one
// seed are of one size and lay their records out alike, to be written over
// each other in place: port p is "svc-1p" with alias "alias-1p" in version
// 0 and the names of p + 1 (the last wrapping round to 1) in version 1,
// every number of five digits, `ports` (at most 9999) of them, all tcp.
std::string same_size_services(int version, unsigned ports);

// Lookup arguments covering a services file: every port that appears in it,
// without protocol and with the protocols that appear in it, and ports and
// protocols that it does not have.  The file is read without the library, so
// that the arguments do not depend on the parser under test.
std::vector<std::string> lookups_for(const std::string &text);

} // namespace servdb::test
