// SPDX-License-Identifier: MIT
// The module's contract with the name-service switch, entry point by entry
// point: what it answers, its statuses and their error numbers, and the
// caller's buffer.  Each test runs in a process of its own, so the module's
// first call reads the database the test has just built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "module.h"

namespace servdb::test {
namespace {

class Contract : public ::testing::Test {
  protected:
    void SetUp() override { install_fixture(); }
};

TEST_F(Contract, AnswersEveryPortNameAndAliasAsTheTextScan) {
    for (const query &q : queries_of(fixture_text)) {
        std::string expected = scan(fixture_text, q);
        answer a =
            q.by_port ? by_port(q.port, q.proto_arg()) : by_name(q.name.c_str(), q.proto_arg());
        EXPECT_EQ(a, expected == "-" ? not_found : found(expected)) << q.text();
    }
}

// A listing is left to the next source on the switch line: setservent and
// getservent are UNAVAIL however they are called, with errno as it was, and
// endservent succeeds.
TEST_F(Contract, ListingsAreLeftToTheNextSource) {
    errno = untouched;
    EXPECT_EQ(_nss_servdb_setservent(0), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(next_entry(), unavailable);
    EXPECT_EQ(next_entry(8), unavailable) << "never TRYAGAIN";
    EXPECT_EQ(_nss_servdb_setservent(1), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(next_entry(), unavailable);
    EXPECT_EQ(_nss_servdb_endservent(), NSS_STATUS_SUCCESS);
    EXPECT_EQ(_nss_servdb_endservent(), NSS_STATUS_SUCCESS);
    EXPECT_EQ(errno, untouched);
}

TEST_F(Contract, QueriesNoEntryCanAnswerAreNotFound) {
    std::string long_name(SERVENT_NAME_MAX + 1, 'n');
    const answer misses[] = {
        by_port(22, ""),
        by_port(22, long_name.c_str()),
        by_name("", nullptr),
        by_name("ssh", ""),
        by_name(long_name.c_str(), nullptr),
        by_name("SSH", nullptr),
        by_name("22", nullptr),
        by_port(22, "TCP"),
    };
    for (const answer &a : misses) EXPECT_EQ(a, not_found);
    answer out_of_range = ask([](struct servent *e, int *errnop) {
        char buf[1024];
        return _nss_servdb_getservbyport_r(70000, nullptr, e, buf, sizeof buf, errnop);
    });
    EXPECT_EQ(out_of_range, not_found);
}

// The long entry: 32 aliases, about 1,000 bytes of strings.
const char *const long_name =
    "a-long-entry-nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn";

// The smallest size that succeeds, after checking that every size below it
// is TRYAGAIN with ERANGE and every size above it the same entry.
template <class Lookup> size_t fits_from(Lookup lookup, const std::string &expected) {
    size_t fits = 0;
    for (size_t size = 0; size <= 2048; ++size) {
        answer a = lookup(size);
        if (fits == 0 && a.status == NSS_STATUS_SUCCESS) fits = size;
        EXPECT_EQ(a, fits == 0 ? too_small : found(expected)) << size << " bytes";
    }
    return fits;
}

// The bytes the long entry needs: its alias list (32 aliases and the null)
// and every string with its NUL, after the padding that aligns the list.
size_t needed(size_t offset) {
    servent_state state{};
    state.file_path = fixture_text.c_str();
    servent entry{};
    const servent *e = _getservbyname_r(long_name, "tcp", &entry, &state);
    size_t bytes = strlen(e->s_name) + strlen(e->s_proto) + 2;
    size_t aliases = 0;
    for (; e->s_aliases[aliases]; ++aliases) bytes += strlen(e->s_aliases[aliases]) + 1;
    EXPECT_EQ(aliases, size_t{SERVENT_ALIASES_MAX});
    return (8 - offset) % 8 + (aliases + 1) * sizeof(char *) + bytes;
}

TEST_F(Contract, BufferTooSmallIsTryAgainWithErangeUpToTheSizeThatFits) {
    std::string expected = scan(fixture_text, {true, 4444, "", "tcp"});
    for (size_t offset : {0, 1, 7}) {
        auto port = [&](size_t n) { return by_port(4444, "tcp", n, offset); };
        auto alias = [&](size_t n) {
            return by_name("alias-31-xxxxxxxxxxxxxxxxxx", nullptr, n, offset);
        };
        EXPECT_EQ(fits_from(port, expected), needed(offset)) << "offset " << offset;
        EXPECT_EQ(fits_from(alias, expected), needed(offset)) << "offset " << offset;
    }
}

} // namespace
} // namespace servdb::test
