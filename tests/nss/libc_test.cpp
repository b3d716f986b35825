// SPDX-License-Identifier: MIT
// The module as programs reach it: through the C library's own lookups,
// with the switch told to use servdb alone for services.
#include <netdb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "module.h"

namespace servdb::test {
namespace {

class Libc : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fixture();
        ASSERT_EQ(__nss_configure_lookup("services", "servdb"), 0);
    }
};

// The plain routines grow their buffer while the module says ERANGE, so the
// long entry is found as any other.
TEST_F(Libc, AnswersEveryQueryAsTheTextScan) {
    for (const query &q : queries_of(fixture_text)) {
        const servent *e = q.by_port
                               ? getservbyport(htons(static_cast<uint16_t>(q.port)), q.proto_arg())
                               : getservbyname(q.name.c_str(), q.proto_arg());
        EXPECT_EQ(entry_line(e), scan(fixture_text, q)) << q.text();
    }
}

// With servdb alone on the line a listing is empty: the module leaves it
// to the next source, and there is none.
TEST_F(Libc, ListsNothingWithServdbAlone) {
    setservent(0);
    EXPECT_EQ(getservent(), nullptr);
    endservent();
}

TEST_F(Libc, ReentrantLookupsReportTheBufferTooSmall) {
    servent entry, *result = &entry;
    char small[16], large[4096];
    EXPECT_EQ(getservbyname_r("https", "tcp", &entry, small, sizeof small, &result), ERANGE);
    EXPECT_EQ(result, nullptr);
    ASSERT_EQ(getservbyname_r("https", "tcp", &entry, large, sizeof large, &result), 0);
    EXPECT_EQ(entry_line(result), "https 443/tcp");
    ASSERT_EQ(getservbyport_r(htons(53), "udp", &entry, large, sizeof large, &result), 0);
    EXPECT_EQ(entry_line(result), "domain 53/udp");
    EXPECT_EQ(getservbyport_r(htons(9), "tcp", &entry, large, sizeof large, &result), 0);
    EXPECT_EQ(result, nullptr);
}

} // namespace
} // namespace servdb::test
