// SPDX-License-Identifier: MIT
// The port lookup driven against the scripted services source: which routines
// it calls in which order, the key it probes, the records it accepts, and the
// lines it takes from the text source.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_source.h"
#include "netdb/db/reader.h"
#include "servdb.h"

namespace fake {

// Drives _getservbyport_r through tables of cases, each a script for the fake source plus the
// result and the calls expected of it. The fixture's run installs the script, makes the lookup and
// checks the pointers handed to the routines; the test then compares fake::sequence and single
// logged calls. The keyed cases cover the key probed and the record accepted, the text cases which
// line is taken. Values placed against unreadable pages turn a stray read into a fault. This
// operator prints routines by name in failure messages.
std::ostream &operator<<(std::ostream &out, routine r) {
    // The order must follow the enumerators of routine, which index the array; an enumerator added
    // there without a name here would read past the end.
    static const char *const names[] = {"_setservent_r",    "_servent_close",
                                        "_servent_getline", "_servent_parseline",
                                        "_servent_parsedb", "_cdbr_find"};
    return out << names[static_cast<int>(r)];
}

} // namespace fake

namespace {

using bytes = std::vector<unsigned char>;
using fake::routine;
using enum fake::routine;

// A port as the argument and s_port carry it: its bytes in network order.
int net(uint16_t port) {
    // Shifting gives the high byte first on any host. Copying those bytes into raw keeps their
    // order in memory, so on a little-endian machine net(80) is 0x5000, or 20480. The result lies
    // in 0 to 65535 and is never negative.
    const unsigned char big_endian[2] = {static_cast<unsigned char>(port >> 8),
                                         static_cast<unsigned char>(port & 0xff)};
    uint16_t raw;
    memcpy(&raw, big_endian, sizeof raw);
    return raw;
}

// A protocol name of `n` bytes, no two neighbours alike, so that a shifted or
// truncated copy of it shows.
std::string long_name(std::size_t n) {
    // The letters run a to z and start over, so long_name(255) ends in 'u' (254 % 26 is 20) and
    // long_name(300) in 'n'.
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i % 26);
    return name;
}

// Takes head by value, so calls can be nested to build a record piece by piece. A closing NUL has
// to be passed as {'\0'}, a string of one character; the literal "\0" would convert to an empty
// string and add nothing.
bytes cat(bytes head, const std::string &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The start of a record for port 80 over tcp: the port with its high byte first, the protocol's
// length, its bytes and a NUL, seven bytes in all.
const bytes tcp80 = {0, 80, 3, 't', 'c', 'p', 0};

// GoogleTest builds a new fixture for each test, but the cases of one table share it. run resets
// the entry and the script between them; state carries over, so a test that depends on the flags
// must set them for each case.
class GetservbyportR : public testing::Test {
  protected:
    servent entry{};
    servent_state state{};
    cdbr db{};

    // Looks up `port` and `proto` with the source following `script`, and
    // checks that every routine was handed the caller's records.
    servent *run(fake::script script, int port, const std::optional<std::string> &proto) {
        // The handle is set here for every script, so that the check on c.db below holds whatever
        // the table left in it.
        script.db = &db;
        fake::reset(std::move(script));
        entry = servent{};
        // A missing protocol becomes a null pointer, while an empty one stays an empty string; the
        // lookup treats the two differently, so they must not be merged here.
        servent *found = _getservbyport_r(port, proto ? proto->c_str() : nullptr, &entry, &state);
        for (const fake::call &c : fake::calls()) {
            // For _cdbr_find, which is passed no state, this is the state last opened, so there
            // the check says only that the opening used the caller's record.
            EXPECT_EQ(c.state, &state) << c.what;
            if (c.what == cdbr_find) {
                EXPECT_EQ(c.db, &db);
            }
            if (c.what == parseline || c.what == parsedb) {
                EXPECT_EQ(c.entry, &entry) << c.what;
            }
        }
        return found;
    }
};

TEST_F(GetservbyportR, OpensLooksUpAndClosesUnlessKeptOpen) {
    const std::vector<fake::line> hit = {{true, net(80), "tcp"}};
    const uint32_t keep = SERVENT_KEEPOPEN, db_open = SERVENT_DB, text_open = SERVENT_TEXTFILE;
    // flags is what the state holds before the lookup and stayopen the argument _setservent_r
    // should get: 1 when keep-open is set and 0 otherwise, whatever the other bits are. Whether
    // the source is closed follows the flags as the last routine left them, not that argument. So
    // in "opener sets keep-open" the argument is 0 and yet no close comes, and in "opener clears
    // keep-open" it is 1 and the close does come.
    struct {
        const char *name;
        uint32_t flags;
        fake::script script;
        int stayopen;
        std::vector<routine> calls;
        // Names the pointer expected. A keyed hit returns what _servent_parsedb returned, be it
        // the entry, the fake's record or null. In "both sources open" the probe misses and the
        // matching text line is left unread, because an open database settles the lookup alone.
        fake::result result;
    } const cases[] = {
        {"keyed hit",
         0,
         {.opens = db_open, .find_result = 0, .value = tcp80},
         0,
         {setservent, cdbr_find, parsedb, close},
         fake::result::other},
        {"keyed hit that parsedb hands back as the entry",
         0,
         {.opens = db_open, .find_result = 0, .value = tcp80, .parsedb = fake::result::entry},
         0,
         {setservent, cdbr_find, parsedb, close},
         fake::result::entry},
        {"keyed record parsedb rejects",
         0,
         {.opens = db_open, .find_result = 0, .value = tcp80, .parsedb = fake::result::null},
         0,
         {setservent, cdbr_find, parsedb, close},
         fake::result::null},
        {"keyed miss",
         0,
         {.opens = db_open},
         0,
         {setservent, cdbr_find, close},
         fake::result::null},
        {"both sources open",
         0,
         {.opens = db_open | text_open, .lines = hit},
         0,
         {setservent, cdbr_find, close},
         fake::result::null},
        {"text hit",
         0,
         {.opens = text_open, .lines = hit},
         0,
         {setservent, getline, parseline, close},
         fake::result::entry},
        {"text end", 0, {.opens = text_open}, 0, {setservent, getline, close}, fake::result::null},
        {"no source",
         0,
         {.find_result = 0, .value = tcp80, .lines = hit},
         0,
         {setservent, close},
         fake::result::null},
        {"kept open, keyed hit",
         keep,
         {.opens = db_open, .find_result = 0, .value = tcp80},
         1,
         {setservent, cdbr_find, parsedb},
         fake::result::other},
        {"kept open, text end",
         keep,
         {.opens = text_open},
         1,
         {setservent, getline},
         fake::result::null},
        {"kept open, no source", keep, {.lines = hit}, 1, {setservent}, fake::result::null},
        {"every bit but keep-open",
         ~keep,
         {.opens = db_open},
         0,
         {setservent, cdbr_find, close},
         fake::result::null},
        {"every bit", ~0u, {.opens = db_open}, 1, {setservent, cdbr_find}, fake::result::null},
        {"opener sets keep-open",
         0,
         {.opens = db_open, .sets_flags = {{setservent, keep | db_open}}},
         0,
         {setservent, cdbr_find},
         fake::result::null},
        {"opener clears keep-open",
         keep,
         {.opens = db_open, .sets_flags = {{setservent, db_open}}},
         1,
         {setservent, cdbr_find, close},
         fake::result::null},
        {"probe sets keep-open",
         0,
         {.opens = db_open, .sets_flags = {{cdbr_find, keep | db_open}}},
         0,
         {setservent, cdbr_find},
         fake::result::null},
        {"parsedb clears keep-open",
         keep,
         {.opens = db_open, .sets_flags = {{parsedb, db_open}}, .find_result = 0, .value = tcp80},
         1,
         {setservent, cdbr_find, parsedb, close},
         fake::result::other},
        {"reading a line sets keep-open",
         0,
         {.opens = text_open, .sets_flags = {{getline, keep | text_open}}},
         0,
         {setservent, getline},
         fake::result::null},
        {"parsing a line clears keep-open",
         keep,
         {.opens = text_open,
          .sets_flags = {{parseline, text_open}},
          .lines = {{false, net(80), "tcp"}}},
         1,
         {setservent, getline, parseline, getline, close},
         fake::result::null},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, since a case that stays open leaves its flags behind in state.
        state.flags = c.flags;
        EXPECT_EQ(run(c.script, net(80), "tcp"), fake::pick(c.result, &entry));
        EXPECT_EQ(fake::sequence(), c.calls);
        // Stops the test here, because front() on an empty log is undefined.
        ASSERT_FALSE(fake::calls().empty());
        // The first call logged is the opening, so this also shows that the lookup leaves the
        // flags alone before it.
        EXPECT_EQ(fake::calls().front().flags, c.flags);
        EXPECT_EQ(fake::calls().front().stayopen, c.stayopen);
    }
}

// errno changes only when no lookup could be made: to why no source could
// be opened, or why the one open could not be read.  An answer or a miss
// leaves it as it was, whatever the opening did to it on the way.
TEST_F(GetservbyportR, SetsErrnoOnlyWhenNoLookupCouldBeMade) {
    const std::vector<fake::line> hit = {{true, net(80), "tcp"}};
    // Differs from the three errors the scripts use, ENOENT, EIO and EACCES, so an errno left
    // behind by the source cannot pass for the old value.
    const int before = ENOTSUP;
    struct {
        const char *name;
        fake::script script;
        bool found;
        // The errno expected afterwards. In the two cases with ENOENT the fake sets it while
        // opening the text file, so the lookup must put the earlier value back. With EIO the lines
        // simply run out, and only _servent_read_error tells a failed read from the end of the
        // file.
        int error;
    } const cases[] = {
        {"keyed hit", {.opens = SERVENT_DB, .find_result = 0, .value = tcp80}, true, before},
        {"keyed miss", {.opens = SERVENT_DB}, false, before},
        {"text hit after a database that failed to open",
         {.opens = SERVENT_TEXTFILE, .lines = hit, .open_errno = ENOENT},
         true,
         before},
        {"text miss after a database that failed to open",
         {.opens = SERVENT_TEXTFILE, .open_errno = ENOENT},
         false,
         before},
        {"text read failed", {.opens = SERVENT_TEXTFILE, .read_error = EIO}, false, EIO},
        {"no source", {.open_errno = EACCES}, false, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the cases that expect an error leave errno changed.
        errno = before;
        EXPECT_EQ(run(c.script, net(80), "tcp") != nullptr, c.found);
        EXPECT_EQ(errno, c.error);
    }
}

TEST_F(GetservbyportR, ProbesTheKeyedDatabaseWithThePortKey) {
    const std::string name255 = long_name(255);
    // A key is a zero byte, the protocol's length, the port with its high byte first, and the
    // protocol without a NUL; with no protocol the length is 0. Port 443 with "x" gives 0, 1, 1,
    // 0xbb, 'x', as 443 is 0x01bb. The longest protocol probed has 255 bytes, the most the length
    // byte can hold. An empty protocol is refused: its key would be the same as the one for any
    // protocol. A port outside 16 bits is refused rather than cut down to a valid one.
    struct {
        const char *name;
        int port;
        std::optional<std::string> proto;
        std::optional<bytes> key; // none: refused without a probe
    } const cases[] = {
        {"any protocol", net(80), std::nullopt, bytes{0, 0, 0, 80}},
        {"protocol", net(80), "tcp", bytes{0, 3, 0, 80, 't', 'c', 'p'}},
        {"port high byte first", net(0x1234), "udp", bytes{0, 3, 0x12, 0x34, 'u', 'd', 'p'}},
        {"one-byte protocol", net(443), "x", bytes{0, 1, 1, 0xbb, 'x'}},
        {"four-byte protocol", net(80), "sctp", bytes{0, 4, 0, 80, 's', 'c', 't', 'p'}},
        {"five-byte protocol", net(80), "dccp6", bytes{0, 5, 0, 80, 'd', 'c', 'c', 'p', '6'}},
        {"port 0", net(0), std::nullopt, bytes{0, 0, 0, 0}},
        {"port 65535", net(65535), "tcp", bytes{0, 3, 0xff, 0xff, 't', 'c', 'p'}},
        {"255-byte protocol", net(80), name255, cat({0, 255, 0, 80}, name255)},
        {"256-byte protocol", net(80), long_name(256), std::nullopt},
        {"empty protocol", net(80), "", std::nullopt},
        {"port 65536", 65536, "tcp", std::nullopt},
        {"port 65536, any protocol", 65536, std::nullopt, std::nullopt},
        {"bits above the low 16", 0x10000 | net(80), std::nullopt, std::nullopt},
        {"port -1", -1, "tcp", std::nullopt},
        {"most negative port", INT_MIN, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A matching text line is there to show that a refused lookup does
        // not turn to the text file.
        const fake::script script = {.opens = SERVENT_DB | SERVENT_TEXTFILE,
                                     .lines = {{true, c.port, c.proto.value_or("")}}};
        // Null in every case, since the script leaves find_result at -1: a case that probes finds
        // nothing, and the others never probe.
        EXPECT_EQ(run(script, c.port, c.proto), nullptr);
        if (!c.key) {
            // A refused lookup still opens and closes the source; only the probe is left out.
            EXPECT_EQ(fake::sequence(), (std::vector{setservent, close}));
            continue;
        }
        // Has to stop on a mismatch, because the next line indexes the second call.
        ASSERT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, close}));
        EXPECT_EQ(fake::calls()[1].key, *c.key);
    }
}

TEST_F(GetservbyportR, AcceptsOnlyARecordThatCarriesThePortAndProtocol) {
    const std::string name255 = long_name(255);
    std::string near255 = name255;
    // The letters of long_name never include '!', so the two names differ in their last byte
    // alone.
    near255.back() = '!';
    // With a protocol of n bytes a record needs at least n + 4: two for the port, one for the
    // length, the name and its NUL. For "tcp" that is 7, so the six-byte value is turned down
    // though all it holds is right. With no protocol only the port is compared, but four bytes are
    // still required, which is why {0, 80, 0} fails and {0, 80, 0xff, 'x'} passes.
    struct {
        const char *name;
        std::optional<std::string> proto;
        bytes value;
        bool accepted;
    } const cases[] = {
        {"prefix alone", "tcp", tcp80, true},
        {"prefix and rest", "tcp", {0, 80, 3, 't', 'c', 'p', 0, 4, 'h', 't', 't', 'p', 0, 0}, true},
        {"one byte short", "tcp", {0, 80, 3, 't', 'c', 'p'}, false},
        {"empty", "tcp", {}, false},
        {"port low byte differs", "tcp", {0, 81, 3, 't', 'c', 'p', 0}, false},
        {"port high byte differs", "tcp", {1, 80, 3, 't', 'c', 'p', 0}, false},
        {"length byte too small", "tcp", {0, 80, 2, 't', 'c', 'p', 0}, false},
        {"length byte too large", "tcp", {0, 80, 4, 't', 'c', 'p', 0, 0}, false},
        {"other protocol", "tcp", {0, 80, 3, 'u', 'd', 'p', 0}, false},
        {"last protocol byte differs", "tcp", {0, 80, 3, 't', 'c', 'q', 0}, false},
        {"protocol in capitals", "tcp", {0, 80, 3, 'T', 'C', 'P', 0}, false},
        {"no NUL after the protocol", "tcp", {0, 80, 3, 't', 'c', 'p', '6', 0}, false},
        {"nine-byte protocol", "protocol9", cat(cat({0, 80, 9}, "protocol9"), {'\0'}), true},
        {"nine-byte protocol, a middle byte differs", "protocol9",
         cat(cat({0, 80, 9}, "protoCol9"), {'\0'}), false},
        {"255-byte protocol", name255, cat(cat({0, 80, 255}, name255), {'\0'}), true},
        {"255-byte protocol, last byte differs", name255, cat(cat({0, 80, 255}, near255), {'\0'}),
         false},
        {"any protocol, rest unchecked", std::nullopt, {0, 80, 0xff, 'x'}, true},
        {"any protocol, record names udp", std::nullopt, {0, 80, 3, 'u', 'd', 'p', 0, 0}, true},
        {"any protocol, three bytes", std::nullopt, {0, 80, 0}, false},
        {"any protocol, port differs", std::nullopt, {0, 81, 0, 0}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The text line would match, so a null result for a rejected record also shows that the
        // lookup does not go on to the text file.
        const fake::script script = {.opens = SERVENT_DB | SERVENT_TEXTFILE,
                                     .find_result = 0,
                                     .value = c.value,
                                     .lines = {{true, net(80), c.proto.value_or("")}}};
        servent *found = run(script, net(80), c.proto);
        if (!c.accepted) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, close}));
            continue;
        }
        // The script leaves parsedb at its default, the fake's own record, so a lookup that
        // returned the caller's entry instead would fail here.
        EXPECT_EQ(found, fake::other());
        ASSERT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, parsedb, close}));
        const fake::call &parse = fake::calls()[2];
        // Compared with the script the fake holds, not with c.value: the script has its own copy
        // of the bytes, at another address.
        EXPECT_EQ(parse.value, fake::current().value->data());
        EXPECT_EQ(parse.length, c.value.size());
    }
}

// Pages of memory, `readable` of them between two that may not be read (or
// none readable at all): a read past a value placed against a guard, before
// it, or of a handle placed in unreadable pages faults.
class guarded_pages {
  public:
    // readable counts pages, while bytes asks for unreadable room and is rounded up to whole
    // pages. With 4096-byte pages, (1, 0) maps three pages, the middle one readable; (0, n) for n
    // from 1 to 4096 maps three with none readable.
    guarded_pages(size_t readable, size_t bytes = 0)
        : size_(page() * (readable + 2 + (bytes + page() - 1) / page())) {
        // Everything is mapped without access first and the middle opened afterwards, so the guard
        // pages are sure to lie right beside the readable ones.
        void *p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char *>(p);
        // start() is computed from base_, so the mapping must be stored before this. With no
        // readable pages the call is skipped and the whole range stays closed.
        if (readable > 0 && mprotect(start(), page() * readable, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error("mprotect failed");
        // One past the last readable byte, which is the first byte of the guard page behind.
        end_ = start() + page() * readable;
    }
    ~guarded_pages() { munmap(base_, size_); }
    // A copy would unmap the same pages a second time in its destructor.
    guarded_pages(const guarded_pages &) = delete;
    guarded_pages &operator=(const guarded_pages &) = delete;

    static size_t page() { return size_t(sysconf(_SC_PAGESIZE)); }
    unsigned char *start() const { return base_ + page(); }
    unsigned char *end() const { return end_; }
    // The first byte of the mapping. An object placed here lies wholly in closed pages if the
    // constructor was given no readable pages and at least the object's size as bytes.
    unsigned char *unreadable() const { return base_; }

  private:
    size_t size_;
    unsigned char *base_;
    unsigned char *end_ = nullptr;
};

// The source module's contract for a lookup by port: _cdbr_find with the
// port key, the record's prefix checked, and the value handed whole to
// _servent_parsedb.  A value of any length, a reference's 8 bytes among
// them, is taken as it is: the lookup reads the prefix and nothing past the
// value, before it, or of the database's handle (which the test leaves
// unreadable: a lookup that followed a reference through the reader would
// fault).
TEST_F(GetservbyportR, HandsTheValueOfAnyLengthWholeToParsedbReadingOnlyItsPrefix) {
    guarded_pages memory(1);
    guarded_pages handle(0, sizeof(cdbr));
    // No cdbr is ever built there; the pointer is only passed along and compared.
    auto *unreadable_db = reinterpret_cast<cdbr *>(handle.unreadable());
    struct query {
        std::optional<std::string> proto;
        bytes prefix; // of a record that answers it
    } const queries[] = {
        {"tcp", tcp80},
        {std::nullopt, {0, 80}},
        {"x", {0, 80, 1, 'x', 0}},
    };
    for (const query &q : queries) {
        // The shortest value that can answer: 7 bytes for "tcp", 5 for "x" and 4 for any protocol.
        // In the last case the prefix is just the two port bytes, so the third and fourth are
        // filler and must be accepted unread or ignored.
        const uint32_t keylen = 4 + (q.proto ? uint32_t(q.proto->size()) : 0);
        // The range runs from an empty value past each query's shortest answer, with lengths on
        // both sides of 8.
        for (uint32_t length = 0; length <= 16; ++length) {
            // The prefix as far as it goes, then bytes a decoder would reject.
            bytes value = q.prefix;
            // Cuts the prefix short or pads it: for "tcp", length 5 leaves 0, 80, 3, 't', 'c', and
            // length 10 adds three bytes of 0xee.
            value.resize(length, 0xee);
            const bool answers = length >= keylen && length >= q.prefix.size();
            // A value that ends at a guard page catches a read past it, one that starts after a
            // guard page a read before it.
            for (bool against_the_end : {true, false}) {
                SCOPED_TRACE(std::string(q.proto.value_or("any protocol")) + ", " +
                             std::to_string(length) + " bytes, " +
                             (against_the_end ? "ending at" : "starting at") + " a guard page");
                // For an empty value against the end this is the guard page itself, so reading
                // even one byte of it faults.
                unsigned char *at = against_the_end ? memory.end() - length : memory.start();
                if (length > 0) memcpy(at, value.data(), length);
                // Calls reset directly, since run would replace the unreadable handle with the
                // fixture's own.
                fake::reset({.opens = SERVENT_DB,
                             .db = unreadable_db,
                             .find_result = 0,
                             .placed = at,
                             .placed_length = length});
                entry = servent{};
                servent *found =
                    _getservbyport_r(net(80), q.proto ? q.proto->c_str() : nullptr, &entry, &state);
                if (!answers) {
                    EXPECT_EQ(found, nullptr);
                    EXPECT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, close}));
                    continue;
                }
                EXPECT_EQ(found, fake::other());
                ASSERT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, parsedb, close}));
                EXPECT_EQ(fake::calls()[1].db, unreadable_db);
                const fake::call &parse = fake::calls()[2];
                // Equal addresses show that the value was passed on in place and not through a
                // copy.
                EXPECT_EQ(parse.value, at) << "the value as _cdbr_find found it";
                EXPECT_EQ(parse.length, length) << "and the whole of it";
                EXPECT_EQ(parse.entry, &entry);
            }
        }
    }
}

TEST_F(GetservbyportR, TakesAnyResultButZeroFromTheProbeAsNoRecord) {
    // Takes in a positive result and the lowest int besides -1, so a test for -1 alone, or for any
    // negative value, would be caught.
    for (int result : {-1, 1, INT_MIN}) {
        SCOPED_TRACE(result);
        // The outputs hold a matching record all the same: only the result counts.
        const fake::script script = {.opens = SERVENT_DB | SERVENT_TEXTFILE,
                                     .find_result = result,
                                     .value = tcp80,
                                     .lines = {{true, net(80), "tcp"}}};
        // The text line matches as well, so null here also means that a failed probe does not lead
        // to the text file.
        EXPECT_EQ(run(script, net(80), "tcp"), nullptr);
        EXPECT_EQ(fake::sequence(), (std::vector{setservent, cdbr_find, close}));
    }
}

TEST_F(GetservbyportR, ScansTheTextFileForTheFirstMatchingLine) {
    // Longer than the 255 bytes a key can carry: the text scan has no such limit and still has to
    // compare the name to its last byte.
    const std::string name300 = long_name(300);
    // Text lookups accept arguments that the keyed path refuses. An empty protocol matches a line
    // whose protocol is empty, and a port is compared as a whole int: 70000 passes over the line
    // with 4464, its low 16 bits, and takes the one with 70000.
    struct {
        const char *name;
        int port;
        std::optional<std::string> proto;
        std::vector<fake::line> lines;
        int match; // the line returned, or -1
        // Only -1 ends the scan, so results of 1 and -2 still announce a line to be parsed.
        int ready = 0;
        // For a line that parses, any result but null counts as success; the lookup still returns
        // the caller's entry, even when the parser handed back another record.
        fake::result parseline = fake::result::entry;
    } const cases[] = {
        {.name = "only line matches",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "tcp"}},
         .match = 0},
        {.name = "first of two matches",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "tcp"}, {true, net(80), "tcp"}},
         .match = 0},
        {.name = "unparsable line passed over",
         .port = net(80),
         .proto = "tcp",
         .lines = {{false, net(80), "tcp"}, {true, net(80), "tcp"}},
         .match = 1},
        {.name = "other port passed over",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(81), "tcp"}, {true, net(80), "tcp"}},
         .match = 1},
        {.name = "other protocol passed over",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "udp"}, {true, net(80), "tcp"}},
         .match = 1},
        {.name = "protocol names are compared whole",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "tc"}, {true, net(80), "tcp6"}},
         .match = -1},
        {.name = "no line matches",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(81), "tcp"}, {false, net(80), "tcp"}},
         .match = -1},
        {.name = "no lines", .port = net(80), .proto = "tcp", .lines = {}, .match = -1},
        {.name = "any protocol",
         .port = net(80),
         .proto = std::nullopt,
         .lines = {{true, net(81), "udp"}, {true, net(80), "udp"}},
         .match = 1},
        {.name = "empty protocol matches only an empty one",
         .port = net(80),
         .proto = "",
         .lines = {{true, net(80), "tcp"}, {true, net(80), ""}},
         .match = 1},
        {.name = "ports compared in all 32 bits",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, 0x10000 | net(80), "tcp"}},
         .match = -1},
        {.name = "port beyond 16 bits",
         .port = 70000,
         .proto = "tcp",
         .lines = {{true, 70000 - 65536, "tcp"}, {true, 70000, "tcp"}},
         .match = 1},
        {.name = "negative port",
         .port = -1,
         .proto = "tcp",
         .lines = {{true, 65535, "tcp"}, {true, -1, "tcp"}},
         .match = 1},
        {.name = "300-byte protocol",
         .port = net(80),
         .proto = name300,
         .lines = {{true, net(80), name300.substr(0, 299)}, {true, net(80), name300}},
         .match = 1},
        {.name = "a result of 1 from getline is a line",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(81), "tcp"}, {true, net(80), "tcp"}},
         .match = 1,
         .ready = 1},
        {.name = "a result of -2 from getline is a line",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "tcp"}},
         .match = 0,
         .ready = -2},
        {.name = "the entry is returned, not what parseline returned",
         .port = net(80),
         .proto = "tcp",
         .lines = {{true, net(80), "tcp"}},
         .match = 0,
         .parseline = fake::result::other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fake::script script = {.opens = SERVENT_TEXTFILE,
                                     .parseline = c.parseline,
                                     .lines = c.lines,
                                     .ready = c.ready};
        servent *found = run(script, c.port, c.proto);
        // A match ends the reading at its own line, so match 1 means two lines read; without a
        // match all of them are.
        const std::size_t read = c.match >= 0 ? c.match + 1 : c.lines.size();
        std::vector<routine> calls = {setservent};
        for (std::size_t i = 0; i < read; ++i) calls.insert(calls.end(), {getline, parseline});
        // Without a match one more read is needed to learn that the lines are spent. Two lines and
        // no match give getline, parseline, getline, parseline, getline, and then the close.
        if (c.match < 0) calls.push_back(getline);
        calls.push_back(close);
        EXPECT_EQ(fake::sequence(), calls);
        if (c.match < 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        EXPECT_EQ(found, &entry);
        // The protocol pointer tells which line filled the entry. It separates two lines with
        // equal contents, as in "first of two matches", and shows that no later line was parsed
        // over the match.
        EXPECT_EQ(entry.s_proto, fake::current().lines[c.match].proto.data());
    }
}

// The unit's plain name, by its symbol: servdb.h leaves it undeclared where
// the platform's <netdb.h> has a getservbyport_r of its own.
extern "C" servent *plain_getservbyport_r(int, const char *, servent *,
                                          servent_state *) __asm__("getservbyport_r");

// One address for both names means that what the tests above show for _getservbyport_r holds for
// the plain name too.
TEST(GetservbyportRAlias, IsTheSameRoutine) {
    // Read through volatile so that the compiler cannot decide the comparison
    // from the two names alone.
    servent *(*volatile alias)(int, const char *, servent *, servent_state *) =
        &plain_getservbyport_r;
    servent *(*volatile own)(int, const char *, servent *, servent_state *) = &_getservbyport_r;
    EXPECT_EQ(alias, own);
}

} // namespace
