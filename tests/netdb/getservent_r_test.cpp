// SPDX-License-Identifier: MIT
// Enumeration on both sources: every entry in file order, repeats included;
// where an enumeration starts over; and how long its source stays open.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/state.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

const char *const fixture = "# enumeration fixture\n"
                            "zeta 9/tcp last-alias\n"
                            "alpha 1/udp\n"
                            "zeta 9/tcp last-alias\n"
                            "not an entry\n"
                            "beta 9/tcp\n"
                            "\n"
                            "gamma 3/tcp g1 g2 # comment\n"
                            "alpha 1/udp";

const std::vector<std::string> in_file_order = {"zeta 9/tcp last-alias", "alpha 1/udp",
                                                "zeta 9/tcp last-alias", "beta 9/tcp",
                                                "gamma 3/tcp g1 g2",     "alpha 1/udp"};

constexpr uint32_t open_bits = SERVENT_DB | SERVENT_TEXTFILE;

class Enumeration : public ::testing::TestWithParam<source> {
  protected:
    void SetUp() override {
        write_services(text, fixture, db);
        use(state, GetParam(), db, text);
    }
    void TearDown() override { _endservent_r(&state); }

    std::string next() {
        servent entry{};
        return entry_line(_getservent_r(&entry, &state));
    }

    TempDir dir;
    std::string text = dir.file("services");
    std::string db = dir.file("services.cdb");
    servent_state state{};
};

TEST_P(Enumeration, EveryEntryInFileOrderThenNull) {
    EXPECT_EQ(enumerate(state), in_file_order);
    EXPECT_EQ(enumerate(state), in_file_order) << "after the end, an enumeration starts over";
}

TEST_P(Enumeration, SetserventStartsOver) {
    ASSERT_EQ(next(), in_file_order[0]);
    ASSERT_EQ(next(), in_file_order[1]);
    EXPECT_EQ(_setservent_r(static_cast<int>(state.flags & SERVENT_KEEPOPEN), &state), 0);
    EXPECT_EQ(enumerate(state), in_file_order);
}

TEST_P(Enumeration, ALookupEndsTheEnumeration) {
    ASSERT_EQ(next(), in_file_order[0]);
    ASSERT_EQ(next(), in_file_order[1]);
    EXPECT_EQ(lookup(state, 3, "tcp"), "gamma 3/tcp g1 g2");
    EXPECT_EQ(enumerate(state), in_file_order);
    ASSERT_EQ(next(), in_file_order[0]);
    EXPECT_EQ(lookup_name(state, "beta", nullptr), "beta 9/tcp");
    EXPECT_EQ(next(), in_file_order[0]);
}

TEST_P(Enumeration, TheSourceStaysOpenUntilTheEndOrEndservent) {
    uint32_t keep = state.flags & SERVENT_KEEPOPEN;
    ASSERT_EQ(next(), in_file_order[0]);
    EXPECT_NE(state.flags & open_bits, 0u) << "open between the calls of an enumeration";
    _endservent_r(&state);
    EXPECT_EQ(state.flags & open_bits, 0u);
    EXPECT_EQ(next(), in_file_order[0]) << "after _endservent_r, an enumeration starts over";
    EXPECT_EQ(enumerate(state).size(), in_file_order.size() - 1);
    if (keep)
        EXPECT_NE(state.flags & open_bits, 0u) << "kept open after the end";
    else
        EXPECT_EQ(state.flags & open_bits, 0u) << "released at the end";
    EXPECT_EQ(state.flags & SERVENT_KEEPOPEN, keep);
}

TEST_P(Enumeration, SetserventKeepsTheSourceOpenForLookups) {
    state.flags &= ~SERVENT_KEEPOPEN;
    ASSERT_EQ(next(), in_file_order[0]); // opened for the enumeration only
    ASSERT_EQ(_setservent_r(1, &state), 0);
    if (state.flags & SERVENT_DB) {
        EXPECT_NE(servdb::priv(&state)->_cdbr._map, nullptr) << "kept open: the private copy";
    }
    EXPECT_EQ(lookup_name(state, "gamma", "tcp"), "gamma 3/tcp g1 g2");
    EXPECT_EQ(state.flags & SERVENT_KEEPOPEN, SERVENT_KEEPOPEN);
    EXPECT_NE(state.flags & open_bits, 0u);
    EXPECT_EQ(enumerate(state), in_file_order);
    ASSERT_EQ(_setservent_r(0, &state), 0);
    EXPECT_EQ(lookup(state, 9, nullptr), "zeta 9/tcp last-alias");
    EXPECT_EQ(state.flags & (open_bits | SERVENT_KEEPOPEN), 0u);
}

// The end of a listing leaves errno as it was, so that a caller who clears
// it first can tell the end from a listing cut short.
TEST_P(Enumeration, TheEndLeavesErrnoAsItWas) {
    for (const std::string &expected : in_file_order) {
        errno = 0;
        ASSERT_EQ(next(), expected);
    }
    errno = EDOM;
    servent entry{};
    EXPECT_EQ(_getservent_r(&entry, &state), nullptr);
    EXPECT_EQ(errno, EDOM);
}

INSTANTIATE_TEST_SUITE_P(Sources, Enumeration, ::testing::ValuesIn(every_source), source_name);

// A database that cannot be opened, for which the services file answers, is
// no error of the listing: its end, the first call's when the file holds no
// entry, leaves errno as it was, and so does _setservent_r.
TEST(EnumerationAfterADatabaseThatCannotBeOpened, EndsWithErrnoAsItWas) {
    TempDir dir;
    std::string text = dir.file("services"), missing = dir.file("missing.cdb");
    for (const char *lines : {"# no entry\n", "alpha 1/udp\n"}) {
        write_file(text, lines);
        for (const std::string &db : {missing, text}) {
            servent_state state{};
            state.db_path = db.c_str();
            state.file_path = text.c_str();
            errno = EDOM;
            EXPECT_EQ(_setservent_r(0, &state), 0);
            EXPECT_EQ(errno, EDOM) << db;
            std::vector<std::string> listed;
            servent entry{};
            while (_getservent_r(&entry, &state) != nullptr) listed.push_back(entry_line(&entry));
            EXPECT_EQ(listed.size(), std::string(lines) == "alpha 1/udp\n" ? 1u : 0u);
            EXPECT_EQ(errno, EDOM) << db << ", listing " << lines;
            _endservent_r(&state);
        }
    }
}

// Entries up to the damage, then null with errno set: EBADMSG where the
// database lacks an entry its count promises or holds it damaged.
TEST(EnumerationCutShort, AtADamagedEntryOfTheDatabase) {
    TempDir dir;
    std::string text = dir.file("services"), db = dir.file("services.cdb");
    write_services(text, fixture, db);
    {
        // The third entry's value, one byte changed: its checksum fails.
        cdbr reader{};
        ASSERT_EQ(_cdbr_open(&reader, db.c_str(), 1), 0);
        unsigned char key[order_key_size];
        make_order_key(2, key);
        const void *value;
        uint32_t length;
        ASSERT_EQ(_cdbr_find(&reader, key, sizeof key, &value, &length), 0);
        size_t at = static_cast<const unsigned char *>(value) - reader._map + length / 2;
        _cdbr_close(&reader);
        std::string bytes = read_file(db);
        bytes[at] ^= 0x20;
        write_file(db, bytes);
    }
    for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
        servent_state state{};
        state.db_path = db.c_str();
        state.flags = flags;
        errno = 0;
        EXPECT_EQ(enumerate(state),
                  std::vector<std::string>(in_file_order.begin(), in_file_order.begin() + 2));
        EXPECT_EQ(errno, EBADMSG) << "flags " << flags;
        _endservent_r(&state);
    }
}

// A text file that cannot be read to its end: /proc/self/mem is a regular
// file whose first page is not mapped, so that reading it fails with EIO.
TEST(EnumerationCutShort, AtAReadErrorOfTheTextFile) {
    servent_state state{};
    state.file_path = "/proc/self/mem";
    errno = 0;
    EXPECT_EQ(enumerate(state), std::vector<std::string>{});
    EXPECT_EQ(errno, EIO);
    _endservent_r(&state);
}

// A services file changed in place while it is listed (cut short, written
// over, with its modification time put back or not) gives a listing of no
// one version: it ends with ESTALE, never as if whole.  One renamed over
// meanwhile is listed whole as it was, and the next listing, also of a state
// kept open across the change, lists the file as it is then, whole.
TEST(EnumerationOfAChangingFile, IsWholeOrEndsWithEstale) {
    std::string old_text, new_text, renamed_text;
    for (unsigned port = 1; port <= 3000; ++port) {
        old_text += "svc-" + std::to_string(port) + " " + std::to_string(port) + "/tcp\n";
        new_text += "new-" + std::to_string(port) + " " + std::to_string(port) + "/tcp\n";
    }
    TempDir dir;
    std::string text = dir.file("services"), other = dir.file("other");
    struct change {
        const char *what;
        std::function<void()> make;
        int error; // at the end of the listing under way
    } const changes[] = {
        {"none", [] {}, 0},
        {"cut short", [&] { ASSERT_EQ(truncate(text.c_str(), 100), 0); }, ESTALE},
        {"written over", [&] { write_file(text, new_text); }, ESTALE},
        {"written over, time put back", [&] { write_over_in_place(text, new_text); }, ESTALE},
        {"renamed over",
         [&] {
             write_file(other, new_text);
             ASSERT_EQ(rename(other.c_str(), text.c_str()), 0);
         },
         0},
    };
    for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
        for (const change &c : changes) {
            write_file(text, old_text);
            servent_state state{};
            state.file_path = text.c_str();
            state.flags = flags;
            servent entry{};
            size_t listed = 0;
            for (; listed < 200; ++listed) ASSERT_NE(_getservent_r(&entry, &state), nullptr);
            c.make();
            errno = 0;
            while (_getservent_r(&entry, &state) != nullptr) ++listed;
            EXPECT_EQ(errno, c.error) << c.what << ", flags " << flags;
            if (c.error == 0) {
                EXPECT_EQ(listed, 3000u) << c.what << ", listed whole as it was";
            }
            // The next listing: of the file as it is now, whole.
            std::string now = read_file(text);
            size_t lines = size_t(std::count(now.begin(), now.end(), '\n'));
            errno = 0;
            EXPECT_EQ(enumerate(state).size(), lines) << c.what << ", flags " << flags;
            EXPECT_EQ(errno, 0) << c.what << ", flags " << flags;
            // A state kept open, the file written over between two listings.
            write_over_in_place(text, old_text);
            EXPECT_EQ(enumerate(state).size(), 3000u) << c.what << ", flags " << flags;
            EXPECT_EQ(errno, 0) << c.what << ", flags " << flags;
            _endservent_r(&state);
        }
    }
}

} // namespace
} // namespace servdb::test
