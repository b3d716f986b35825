// SPDX-License-Identifier: MIT
// A database written over in place by another of the same size, A by B
// (the same keys, each port under other names in B: same_size_services),
// both built with one seed, and its modification time put back (as `cp`
// and then `touch -r` leave it), while states have read part of it.  No answer mixes the two
// versions: a lookup gives A's entry, B's or none; a listing is all A's, or ends early with
// EBADMSG.  A kept-open state that meets the change opens the file again,
// and answers from B alone from then on.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/fixtures.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Enough entries that the database spans many pages, so that the lookups
// before the change leave most of it unread.
constexpr unsigned ports = 2000;
constexpr unsigned read_before = 300;

class InPlace : public ::testing::Test {
  protected:
    void SetUp() override {
        uint64_t seed = build_seed();
        for (int v = 0; v < 2; ++v) {
            std::string text = dir.file(v == 0 ? "A" : "B");
            write_file(text, same_size_services(v, ports));
            ASSERT_EQ(write_services_db(text, dbs[v], db_size_max, seed), 0);
            listing[v] = enumerated(nullptr, text.c_str(), 0);
            for (unsigned p = 0; p <= ports; ++p) {
                servent_state state{};
                state.file_path = text.c_str();
                answers[v].push_back(lookup(state, p, "tcp"));
            }
        }
        bytes[0] = read_file(dbs[0]);
        bytes[1] = read_file(dbs[1]);
        ASSERT_EQ(bytes[0].size(), bytes[1].size()) << "the versions must be of one size";
        write_file(live, bytes[0]);
    }

    void write_b_over_a() { write_over_in_place(live, bytes[1]); }

    TempDir dir;
    std::string dbs[2] = {dir.file("A.cdb"), dir.file("B.cdb")};
    std::string live = dir.file("services.cdb");
    std::string bytes[2];
    std::vector<std::string> listing[2], answers[2];
};

TEST_F(InPlace, KeptOpenStateAnswersFromOneVersionThenOpensTheOther) {
    servent_state state{};
    state.db_path = live.c_str();
    state.flags = SERVENT_KEEPOPEN;
    for (unsigned p = 1; p <= read_before; ++p) ASSERT_EQ(lookup(state, p, "tcp"), answers[0][p]);
    write_b_over_a();
    bool met = false; // a lookup has given other than A's entry
    for (unsigned p = 1; p <= ports; ++p) {
        std::string got = lookup(state, p, "tcp");
        if (met) {
            ASSERT_EQ(got, answers[1][p]) << "after the change was met, B alone";
        } else if (got != answers[0][p]) {
            ASSERT_TRUE(got == answers[1][p] || got == "-") << p << ": " << got;
            met = true;
        }
    }
    EXPECT_TRUE(met) << "the change went unseen";
    for (unsigned p = 1; p <= read_before; ++p)
        EXPECT_EQ(lookup(state, p, "tcp"), answers[1][p]) << "pages read from A answer no more";
    _endservent_r(&state);
}

// A listing under way, kept open or not, that meets the change ends there
// with EBADMSG; the next one lists B whole.
TEST_F(InPlace, ListingIsAllOfOneVersionOrEndsWithAnError) {
    for (int stayopen : {0, 1}) {
        SCOPED_TRACE(stayopen);
        write_file(live, bytes[0]);
        servent_state state{};
        state.db_path = live.c_str();
        _setservent_r(stayopen, &state);
        std::vector<std::string> got;
        servent entry{};
        while (got.size() < read_before) got.push_back(entry_line(_getservent_r(&entry, &state)));
        write_b_over_a();
        errno = 0;
        while (const servent *e = _getservent_r(&entry, &state)) got.push_back(entry_line(e));
        int error = errno;
        ASSERT_LE(got.size(), listing[0].size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), listing[0].begin())) << "all A's";
        EXPECT_EQ(error, got.size() < listing[0].size() ? EBADMSG : 0) << got.size();
        EXPECT_LT(got.size(), listing[0].size()) << "the change went unseen";
        EXPECT_EQ(enumerated(live.c_str(), nullptr, stayopen), listing[1]);
        _endservent_r(&state);
    }
}

// Lookups that open the file at each call, after one that read part of A:
// B's entries alone, although the process keeps pages of A it read.
TEST_F(InPlace, OneCallLookupsAnswerFromTheFileAsItIsNow) {
    for (unsigned p = 1; p <= read_before; ++p) {
        servent_state state{};
        state.db_path = live.c_str();
        ASSERT_EQ(lookup(state, p, "tcp"), answers[0][p]);
    }
    write_b_over_a();
    for (unsigned p = 1; p <= ports; p += 7) {
        servent_state state{};
        state.db_path = live.c_str();
        EXPECT_EQ(lookup(state, p, "tcp"), answers[1][p]) << p;
    }
}

} // namespace
} // namespace servdb::test
