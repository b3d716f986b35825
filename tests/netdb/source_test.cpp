// SPDX-License-Identifier: MIT
// The real services source module, through the lookup, on both sources.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netdb/db/reader.h"
#include "netdb/sources.h"
#include "support/child.h"
#include "support/files.h"
#include "support/lookup.h"
#include "support/services_db.h"
#include "support/sources.h"
#include "support/tempdir.h"

namespace servdb::test {
namespace {

// Lines the text source must skip sit between the entries they resemble.
const char *const fixture = "# services fixture\n"
                            "\n"
                            "ftp\t\t21/tcp\n"
                            "ssh 22/tcp shell-ish # comment with 99/tcp in it\n"
                            "ssh-udp 22/udp\n"
                            "   telnet   23/tcp   tn\tterm  \n"
                            "dup-first 25/tcp first-alias\n"
                            "dup-second 25/tcp\n"
                            "crlf 26/tcp crlf-alias\r\n"
                            "signed +27/tcp\n"
                            "negative -27/tcp\n"
                            "hex 0x1c/tcp\n"
                            "junk 28x/tcp\n"
                            "big 65536/tcp\n"
                            "noproto 29/\n"
                            "noslash 29\n"
                            "lonely\n"
                            "empty-port /tcp\n"
                            "late-udp 30/udp\n"
                            "late-tcp 30/tcp\n"
                            "zero 0/ddp\n"
                            "top 65535/sctp top-alias\n"
                            "padded 00031/tcp\n"
                            "four 33/tcp a1 a2 a3 a4\n"
                            "five 34/tcp b1 b2 b3 b4 b5\n"
                            "most 35/tcp m1 m2 m3 m4 m5 m6 m7 m8 m9 m10 m11 m12 m13 m14 m15 m16 "
                            "m17 m18 m19 m20 m21 m22 m23 m24 m25 m26 m27 m28 m29 m30 m31 m32\n"
                            "last 32/tcp no-newline";

// One lookup and its answer. The port is in host byte order, a null proto asks for any protocol,
// and expected is the entry rendered as one line with its aliases, or "-" when nothing may be
// found.
struct lookup_case {
    unsigned port;
    const char *proto;
    const char *expected;
};

// Both the text file and the database must give these answers. Where lines share a port the first
// one in the file wins: 30 with any protocol gives late-udp, which stands before late-tcp. Port 28
// must miss although 0x1c is 28 and "28x" begins with it, 99 occurs only in a comment, and 0 must
// give zero, not the earlier 65536 line cut down to 16 bits. The protocol is matched by case, so
// "TCP" misses.
const lookup_case cases[] = {
    {21, "tcp", "ftp 21/tcp"},
    {22, "tcp", "ssh 22/tcp shell-ish"},
    {22, "udp", "ssh-udp 22/udp"},
    {22, nullptr, "ssh 22/tcp shell-ish"},
    {22, "sctp", "-"},
    {99, "tcp", "-"},
    {23, "tcp", "telnet 23/tcp tn term"},
    {25, "tcp", "dup-first 25/tcp first-alias"},
    {26, "tcp", "crlf 26/tcp crlf-alias"},
    {27, nullptr, "-"},
    {28, nullptr, "-"},
    {29, nullptr, "-"},
    {30, nullptr, "late-udp 30/udp"},
    {30, "tcp", "late-tcp 30/tcp"},
    {0, nullptr, "zero 0/ddp"},
    {65535, "sctp", "top 65535/sctp top-alias"},
    {31, "tcp", "padded 31/tcp"},
    {33, "tcp", "four 33/tcp a1 a2 a3 a4"},
    {34, nullptr, "five 34/tcp b1 b2 b3 b4 b5"},
    {35, "tcp",
     "most 35/tcp m1 m2 m3 m4 m5 m6 m7 m8 m9 m10 m11 m12 m13 m14 m15 m16 m17 m18 m19 m20 m21 m22 "
     "m23 m24 m25 m26 m27 m28 m29 m30 m31 m32"},
    {32, "tcp", "last 32/tcp no-newline"},
    {32, "TCP", "-"},
};

// The two kinds of source, each opened anew for a lookup or held between lookups with
// SERVENT_KEEPOPEN.
enum class source { text, text_kept_open, db, db_kept_open };

// Runs each test once per way of reading the services, with a state that names one source only.
class BothSources : public ::testing::TestWithParam<source> {
  protected:
    // The same fixture goes into both files, but only one path is put in the state. With both set,
    // a database that failed to open would give way to the text file, and the test would pass
    // without having read the database.
    void SetUp() override {
        write_services(text, fixture, db);
        if (GetParam() == source::text || GetParam() == source::text_kept_open)
            state.file_path = text.c_str();
        else
            state.db_path = db.c_str();
        // The flag has to be set before the first lookup, which is the call that opens the source.
        if (GetParam() == source::text_kept_open || GetParam() == source::db_kept_open)
            state.flags = SERVENT_KEEPOPEN;
    }
    // Releases what the kept-open variants still hold; in the other two the lookups have already
    // closed their source.
    void TearDown() override { _endservent_r(&state); }

    // Members are initialised in the order declared, so dir comes before the two paths made from
    // it. The state holds bare pointers into text and db, which therefore must not be reassigned
    // while it is in use.
    TempDir dir;
    std::string text = dir.file("services");
    std::string db = dir.file("services.cdb");
    servent_state state{};
};

// One state serves the whole table, so in the kept-open variants each lookup starts from whatever
// the one before it left behind, be that a hit or a miss.
TEST_P(BothSources, AnswersEveryCase) {
    for (const lookup_case &c : cases)
        EXPECT_EQ(lookup(state, c.port, c.proto), c.expected)
            << c.port << "/" << (c.proto ? c.proto : "(any)");
}

TEST_P(BothSources, AnswersAgainAfterALaterLookup) {
    // A kept-open text source must be rewound: the early line is found again.
    EXPECT_EQ(lookup(state, 32, "tcp"), "last 32/tcp no-newline");
    EXPECT_EQ(lookup(state, 21, "tcp"), "ftp 21/tcp");
    // A miss has to look through the whole text, so the lookup after it starts with the file read
    // to its end.
    EXPECT_EQ(lookup(state, 12345, nullptr), "-");
    EXPECT_EQ(lookup(state, 21, "tcp"), "ftp 21/tcp");
}

// The strings live until the next call with the state, even when the
// lookup that found them closed the source: a kept-open database's entries
// point into its copy, which a lookup whose keep-open bit is clear releases.
TEST_P(BothSources, EntryStringsOutliveTheSourceTheLookupCloses) {
    // The same entry and state serve both calls. The first opens the source, and holds it in the
    // kept-open variants; the second fills the entry again and then closes the source.
    servent entry{};
    ASSERT_NE(_getservbyport_r(htons(21), "tcp", &entry, &state), nullptr);
    state.flags &= ~SERVENT_KEEPOPEN;
    ASSERT_NE(_getservbyport_r(htons(23), "tcp", &entry, &state), nullptr);
    // Checked before the strings are read: with either bit still set the source would be open, and
    // the next line would prove nothing about strings that outlive it.
    ASSERT_EQ(state.flags & (SERVENT_DB | SERVENT_TEXTFILE), 0u);
    EXPECT_EQ(entry_line(&entry), "telnet 23/tcp tn term");
}

// Makes four runs of each TEST_P above, one for each value of source.
INSTANTIATE_TEST_SUITE_P(Sources, BothSources,
                         ::testing::Values(source::text, source::text_kept_open, source::db,
                                           source::db_kept_open));

// Counts the entries of /proc/self/fd, so it needs Linux's procfs. The descriptor that the
// iteration itself opens is counted too, which makes a result useful only when compared with
// another from this function.
size_t open_descriptors() {
    size_t count = 0;
    for (auto &unused : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)unused;
        ++count;
    }
    return count;
}

// Writes the fixture to both files but holds no state, since these tests choose their own paths
// and flags and often need several states in turn.
class Source : public ::testing::Test {
  protected:
    void SetUp() override { write_services(text, fixture, db); }
    TempDir dir;
    std::string text = dir.file("services");
    std::string db = dir.file("services.cdb");
};

// The first pass names both sources and the second only the text file. A hit and a miss are both
// tried, because a lookup can end by either way and must close its source in each.
TEST_F(Source, NothingStaysOpenWithoutKeepOpen) {
    size_t before = open_descriptors();
    for (const char *db_path : {db.c_str(), static_cast<const char *>(nullptr)}) {
        servent_state state{};
        state.db_path = db_path;
        state.file_path = text.c_str();
        EXPECT_EQ(lookup(state, 22, "tcp"), "ssh 22/tcp shell-ish");
        EXPECT_EQ(lookup(state, 4444, "tcp"), "-");
        // The flags say what the state believes is open and the descriptor count says what really
        // is, so a leak shows even when the bits are clear.
        EXPECT_EQ(state.flags & (SERVENT_DB | SERVENT_TEXTFILE), 0u);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A held source sets its own bit beside SERVENT_KEEPOPEN. Releasing it clears that bit and leaves
// the caller's flag alone, so the same state would hold its source again at the next lookup.
TEST_F(Source, KeepOpenHoldsTheSourceUntilReleased) {
    size_t before = open_descriptors();
    struct {
        const char *db_path;
        const char *file_path;
        uint32_t opened;
    } const sources[] = {{db.c_str(), nullptr, SERVENT_DB},
                         {nullptr, text.c_str(), SERVENT_TEXTFILE}};
    for (const auto &source : sources) {
        servent_state state{};
        state.db_path = source.db_path;
        state.file_path = source.file_path;
        state.flags = SERVENT_KEEPOPEN;
        lookup(state, 22, "tcp");
        EXPECT_EQ(state.flags, SERVENT_KEEPOPEN | source.opened);
        EXPECT_EQ(lookup(state, 23, "tcp"), "telnet 23/tcp tn term");
        EXPECT_LE(open_descriptors(), before + 1); // a mapped database needs no descriptor
        _endservent_r(&state);
        EXPECT_EQ(state.flags, SERVENT_KEEPOPEN);
        EXPECT_EQ(open_descriptors(), before);
        _endservent_r(&state); // releasing twice is harmless
    }
}

// Clearing the flag closes nothing by itself: the text file stays open until the next lookup,
// which still has to answer and only then lets go of it.
TEST_F(Source, ClearingKeepOpenClosesAfterTheNextLookup) {
    size_t before = open_descriptors();
    servent_state state{};
    state.file_path = text.c_str();
    state.flags = SERVENT_KEEPOPEN;
    lookup(state, 22, "tcp");
    EXPECT_EQ(state.flags, SERVENT_KEEPOPEN | SERVENT_TEXTFILE);
    state.flags &= ~SERVENT_KEEPOPEN;
    EXPECT_EQ(lookup(state, 21, "tcp"), "ftp 21/tcp");
    EXPECT_EQ(state.flags, 0u);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Source, KeptOpenTextFileIsCloseOnExec) {
    servent_state state{};
    state.file_path = text.c_str();
    state.flags = SERVENT_KEEPOPEN;
    lookup(state, 22, "tcp");
    // Asked while the file is held, as a closed descriptor would make fcntl fail with -1. That is
    // checked first, because -1 has every bit set and would pass the FD_CLOEXEC test.
    int flags = fcntl(text_fd(state), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    _endservent_r(&state);
}

// The database is preferred, and the text file serves when the database is absent or is not one.
// With neither usable nothing is left open and the lookup misses.
TEST_F(Source, ChoosesTheSourcesTheStateNames) {
    std::string missing = dir.file("missing");
    struct {
        const char *db_path;
        const char *file_path;
        uint32_t opened;
    } const choices[] = {
        {db.c_str(), text.c_str(), SERVENT_DB},
        {missing.c_str(), text.c_str(), SERVENT_TEXTFILE},
        {text.c_str(), text.c_str(), SERVENT_TEXTFILE}, // not a database: the text file serves
        {db.c_str(), nullptr, SERVENT_DB},
        {missing.c_str(), nullptr, 0},
        {text.c_str(), nullptr, 0},
        {nullptr, text.c_str(), SERVENT_TEXTFILE},
        {nullptr, missing.c_str(), 0},
        {dir.path().c_str(), nullptr, 0},
    };
    for (const auto &c : choices) {
        servent_state state{};
        state.db_path = c.db_path;
        state.file_path = c.file_path;
        // Keeps the source open after the lookup, so that its bit is still there to be read below.
        state.flags = SERVENT_KEEPOPEN;
        std::string found = lookup(state, 22, "tcp");
        // Both files hold the same entries, so the answer cannot tell which of them gave it; only
        // the bit can.
        EXPECT_EQ(state.flags & ~SERVENT_KEEPOPEN, c.opened)
            << (c.db_path ? c.db_path : "-") << " " << (c.file_path ? c.file_path : "-");
        EXPECT_EQ(found, c.opened ? "ssh 22/tcp shell-ish" : "-");
        _endservent_r(&state);
    }
}

// A lookup changes errno only when it could not be made: no source could be
// opened, or the one opened could not be read.  It then holds the reason,
// the text file's when one was tried.  An answer or a miss leaves errno as it
// was, after a database that could not be opened (missing, not a services
// database, a file of junk) when the text file answered for it.
TEST_F(Source, ErrnoChangesOnlyWhenNoLookupCouldBeMade) {
    // The fifo is there because a text path may name something that is not a regular file: it must
    // be refused with EINVAL rather than waited on for a writer.
    std::string missing = dir.file("missing"), junk = dir.file("junk"), fifo = dir.file("fifo");
    write_file(junk, std::string(4096, '\xa5'));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // ENOTSUP is none of the errno names in the table, so finding it after a call means errno was
    // left alone. The value of answered only marks a row and is never expected in errno.
    const int before = ENOTSUP, answered = 0;
    struct {
        const char *db_path;
        const char *file_path;
        int error; // answered: errno as it was, found or not
    } const cases[] = {
        {db.c_str(), nullptr, answered},
        {nullptr, text.c_str(), answered},
        {missing.c_str(), text.c_str(), answered},
        {text.c_str(), text.c_str(), answered},
        {junk.c_str(), text.c_str(), answered},
        {missing.c_str(), nullptr, ENOENT},
        {nullptr, missing.c_str(), ENOENT},
        {dir.path().c_str(), nullptr, EISDIR},
        {text.c_str(), nullptr, cdbr_not_a_database},
        {junk.c_str(), nullptr, cdbr_not_a_database},
        {missing.c_str(), dir.path().c_str(), EISDIR},
        {junk.c_str(), fifo.c_str(), EINVAL},
        {nullptr, "/proc/self/mem", EIO}, // opens, but no read of it succeeds
    };
    // Each row is tried with and without keep-open, by port and by name, for an entry that exists
    // and for one that does not. All four lookups of a pass share one state, so a failure has to
    // be reported again each time and not just at the first.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.db_path ? c.db_path : "-") + " " +
                     (c.file_path ? c.file_path : "-"));
        for (uint32_t flags : {0u, SERVENT_KEEPOPEN}) {
            servent_state state{};
            state.db_path = c.db_path;
            state.file_path = c.file_path;
            state.flags = flags;
            servent entry;
            for (bool by_port : {true, false}) {
                for (bool present : {true, false}) {
                    // Set anew before each call, since a failing call leaves its own reason
                    // behind.
                    errno = before;
                    servent *found =
                        by_port
                            ? _getservbyport_r(htons(present ? 22 : 99), "tcp", &entry, &state)
                            : _getservbyname_r(present ? "ssh" : "nosuch", "tcp", &entry, &state);
                    // A miss and a failure both return null. Only errno tells them apart:
                    // unchanged for the miss, the row's error for the failure.
                    EXPECT_EQ(found != nullptr, c.error == answered && present)
                        << by_port << present;
                    EXPECT_EQ(errno, c.error == answered ? before : c.error) << by_port << present;
                }
            }
            // _setservent_r opens what can be opened, and says why not;
            // the enumeration's first call then tells the same.
            bool opens = c.error == answered || c.error == EIO;
            errno = before;
            // A source that opens but cannot be read still counts as opened here, so the EIO row
            // expects 0; its error comes with the first read, in the enumeration below.
            EXPECT_EQ(_setservent_r(int(flags), &state), opens ? 0 : -1);
            if (!opens) {
                EXPECT_EQ(errno, c.error);
            }
            // Closes what was just opened, so that the enumeration has to open the source for
            // itself and report its own failure.
            _endservent_r(&state);
            errno = before;
            EXPECT_EQ(_getservent_r(&entry, &state) != nullptr, c.error == answered);
            if (c.error != answered) {
                EXPECT_EQ(errno, c.error);
            }
            _endservent_r(&state);
        }
    }
}

// A source the caller may not read: EACCES.  Root reads any file, so the
// lookups run in a child that has become `nobody`.
TEST_F(Source, ErrnoIsEaccesForASourceThatMayNotBeRead) {
    std::string locked = dir.file("locked");
    write_file(locked, fixture);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Lets any user pass through the directory, so that the EACCES comes from the file's own mode
    // and not from a directory that cannot be searched.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Needed only for root; any other user is already refused by mode 0. The change is made in
        // the child, so the test process keeps its rights.
        if (geteuid() == 0 && !become_nobody()) _exit(setup_failed);
        // A failed expectation in the child would not reach the parent's results, so the child
        // counts wrong outcomes, from 0 to 4, and returns the count as its exit status.
        int failures = 0;
        for (bool keyed : {true, false}) {
            servent_state state{};
            (keyed ? state.db_path : state.file_path) = locked.c_str();
            servent entry;
            // Cleared before each lookup, so that an EACCES left by the one before cannot pass for
            // a new one.
            errno = 0;
            if (_getservbyport_r(htons(22), "tcp", &entry, &state) != nullptr || errno != EACCES)
                ++failures;
            errno = 0;
            if (_getservbyname_r("ssh", "tcp", &entry, &state) != nullptr || errno != EACCES)
                ++failures;
        }
        // _exit runs no destructors, so the child's copy of dir does not remove the directory that
        // the parent still uses.
        _exit(failures);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so this comes before the status is
    // taken apart.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == setup_failed) GTEST_SKIP() << "cannot become nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "lookups that did not fail with EACCES";
}

// The file is truncated and written through its own path, so it remains the same file and the held
// descriptor stays valid. Only the contents change, and text remembered from the first lookup
// would still give ftp for port 21.
TEST_F(Source, KeptOpenTextSeesTheFileAsItIsNow) {
    servent_state state{};
    state.file_path = text.c_str();
    state.flags = SERVENT_KEEPOPEN;
    EXPECT_EQ(lookup(state, 21, "tcp"), "ftp 21/tcp");
    // Rewritten in place, shorter than before.
    int fd = open(text.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new 40/tcp\n", 11), 11);
    close(fd);
    EXPECT_EQ(lookup(state, 21, "tcp"), "-");
    EXPECT_EQ(lookup(state, 40, "tcp"), "new 40/tcp");
    _endservent_r(&state);
}

// A kept-open state answers from the sources its paths name at each call:
// pointed at another database, or at a services file alone, it leaves the
// source it holds for them, as it does a services file renamed over.
TEST_F(Source, KeptOpenStateFollowsItsPathsFromCallToCall) {
    std::string other_text = dir.file("other"), other_db = dir.file("other.cdb");
    ASSERT_EQ(write_services(other_text, "other 22/tcp\n", other_db), 0);
    struct {
        const char *db_path;
        const char *file_path;
        uint32_t opened;
        const char *expected;
    } const steps[] = {
        {db.c_str(), nullptr, SERVENT_DB, "ssh 22/tcp shell-ish"},
        {other_db.c_str(), nullptr, SERVENT_DB, "other 22/tcp"},
        {nullptr, text.c_str(), SERVENT_TEXTFILE, "ssh 22/tcp shell-ish"},
        {other_db.c_str(), text.c_str(), SERVENT_DB, "other 22/tcp"},
        {nullptr, other_text.c_str(), SERVENT_TEXTFILE, "other 22/tcp"},
        {db.c_str(), nullptr, SERVENT_DB, "ssh 22/tcp shell-ish"},
        {db.c_str(), other_text.c_str(), SERVENT_DB, "ssh 22/tcp shell-ish"},
    };
    // By name first after each change of paths, by port then: the lookups
    // by name take a shorter way into a kept database.
    servent_state state{};
    state.flags = SERVENT_KEEPOPEN;
    for (const auto &step : steps) {
        state.db_path = step.db_path;
        state.file_path = step.file_path;
        std::string where = std::string(step.db_path ? step.db_path : "-") + " " +
                            (step.file_path ? step.file_path : "-");
        std::string name(step.expected, std::strcspn(step.expected, " "));
        EXPECT_EQ(lookup_name(state, name.c_str(), "tcp"), step.expected) << where;
        EXPECT_EQ(state.flags & ~SERVENT_KEEPOPEN, step.opened) << where;
        EXPECT_EQ(lookup(state, 22, "tcp"), step.expected) << where;
        EXPECT_EQ(state.flags & ~SERVENT_KEEPOPEN, step.opened) << where;
    }
    _endservent_r(&state);
}
// The line limit is on the entry, the part before the comment: a line whose
// entry is over it is skipped whole, and nothing in it is found, not even
// what follows a buffer's worth of bytes; a comment of any length hides
// nothing.
TEST_F(Source, LongLinesAreSkippedWholeButLongCommentsHideNothing) {
    // The entry padded with blanks to `size` bytes, then the comment.
    auto entry_of = [](std::string entry, size_t size, const std::string &comment) {
        entry.resize(size, ' ');
        return entry + comment;
    };
    const std::string buffer_of_c(_SERVENT_BUFSIZE, 'c');
    const struct {
        std::string line;
        unsigned port;
        const char *found;
    } lines[] = {
        {entry_of("at-limit 51/tcp", SERVENT_LINE_MAX, ""), 51, "at-limit 51/tcp"},
        {entry_of("over-limit 52/tcp", SERVENT_LINE_MAX + 1, ""), 52, "-"},
        {entry_of("at-limit 53/tcp", SERVENT_LINE_MAX, "#" + buffer_of_c), 53, "at-limit 53/tcp"},
        {entry_of("over-limit 54/tcp", SERVENT_LINE_MAX + 1, "# c"), 54, "-"},
        {"svc 4445/tcp a1 # " + std::string(20000, 'c'), 4445, "svc 4445/tcp a1"},
        {"crlf 55/tcp#" + std::string(3 * _SERVENT_BUFSIZE, 'c') + "\r", 55, "crlf 55/tcp"},
        {"in-comment 56/tcp # " + buffer_of_c + " x 57/tcp", 57, "-"},
        {std::string(3 * _SERVENT_BUFSIZE + 17, 'x') + " tail 58/tcp", 58, "-"},
        {"x 59/tcp " + std::string(_SERVENT_BUFSIZE, 'y'), 59, "-"},
        {"after 60/tcp", 60, "after 60/tcp"},
        {std::string(2 * _SERVENT_BUFSIZE, 'z') + " last 61/tcp", 61, "-"},
    };
    std::string file;
    for (const auto &l : lines) file += l.line + "\n";
    file.pop_back(); // the last line ends the file
    write_services(text, file, db);
    for (const char *db_path : {db.c_str(), static_cast<const char *>(nullptr)}) {
        for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
            servent_state state{};
            state.db_path = db_path;
            state.file_path = text.c_str();
            state.flags = keep;
            for (const auto &l : lines) {
                EXPECT_EQ(lookup(state, l.port, nullptr), l.found)
                    << l.port << (db_path ? " database" : " text") << (keep ? " kept open" : "");
                EXPECT_EQ(lookup(state, l.port, "tcp"), l.found) << l.port;
            }
            _endservent_r(&state);
        }
    }
}

// Many buffers' worth of entries: every line is found wherever the buffer
// boundaries fall.
TEST_F(Source, FindsEveryEntryOfALargeFile) {
    // Each seventh line ends in "\r\n", so the line end varies as well as the length of the
    // numbers, and a carriage return must not become part of the alias.
    std::string file;
    for (unsigned port = 1; port <= 4000; ++port)
        file += "service-" + std::to_string(port) + "\t" + std::to_string(port) + "/tcp alias-" +
                std::to_string(port) + (port % 7 ? "\n" : "\r\n");
    write_services(text, file, db);
    for (uint32_t keep : {0u, SERVENT_KEEPOPEN}) {
        for (const char *db_path : {db.c_str(), static_cast<const char *>(nullptr)}) {
            servent_state state{};
            state.db_path = db_path;
            // No text file is named beside the database, so an entry the database lacks shows as a
            // miss and is not answered from the text.
            state.file_path = db_path ? nullptr : text.c_str();
            state.flags = keep;
            // Steps of 37 give 109 lookups, from port 1 to 3997, spread over the whole file
            // without trying each of the 4000 lines.
            for (unsigned port = 1; port <= 4000; port += 37) {
                std::string name = "service-" + std::to_string(port);
                ASSERT_EQ(lookup(state, port, "tcp"),
                          name + " " + std::to_string(port) + "/tcp alias-" + std::to_string(port));
            }
            _endservent_r(&state);
        }
    }
}

// Reads the file as raw bytes; binary mode and the stream buffer iterators keep whitespace and
// zero bytes as they are.
std::vector<unsigned char> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole database is read first, because each round overwrites it with a shorter piece. The cdb
// header is 256 entries of 8 bytes, so 2047 stops one byte short of it and 2048 keeps it with
// nothing after. The later sizes cut into what follows the header, down to a loss of one byte.
TEST_F(Source, TruncatedDatabaseIsRefusedOrAnswersRightly) {
    std::vector<unsigned char> good = read_bytes(db);
    for (size_t size :
         {size_t{0}, size_t{100}, size_t{2047}, size_t{2048}, good.size() / 2, good.size() - 1}) {
        write_file(db, std::string(good.begin(), good.begin() + static_cast<ptrdiff_t>(size)));
        servent_state state{};
        state.db_path = db.c_str();
        // With the text file named as well, a database refused at opening still leads to the right
        // answers.
        state.file_path = text.c_str();
        for (const lookup_case &c : cases) {
            std::string found = lookup(state, c.port, c.proto);
            // A miss is accepted, since the cut may have taken the entry away. What must not
            // happen is a wrong entry, such as one read from a record that is no longer whole.
            if (found != "-") {
                ASSERT_EQ(found, c.expected) << "size " << size;
            }
        }
    }
}

} // namespace
} // namespace servdb::test
