// SPDX-License-Identifier: MIT
// The constant-database reader against databases written by the writer,
// and against hand-made damaged and hostile files.
#include "netdb/db/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netdb/compile/writer.h"
#include "netdb/db/format.h"
#include "netdb/db/value.h"
#include "support/marker.h"
#include "support/tempdir.h"

namespace {

using servdb::test::TempDir;
using namespace std::string_literals;
using Bytes = std::string; // keys and values are byte strings, NULs included

// Keys and values may hold NUL bytes or be empty, so they are passed on by pointer and size, not
// as C strings.
struct Pair {
    Bytes key, value;
};

// The tests' databases are written with seed 0, as their markers say.
uint32_t hash_of(const Bytes &key) {
    // The seed must equal the one write_cdb gives its writer, and the images built by hand rely on
    // it too. With a different seed the tests would put keys in tables and slots where a lookup
    // does not go.
    return servdb::db_hash(0, reinterpret_cast<const unsigned char *>(key.data()),
                           uint32_t(key.size()));
}

// O_TRUNC lets a test write the same path again and again with shorter contents. An ASSERT that
// fails here records the failure but returns from this helper alone, so the calling test still
// goes on.
void write_file(const std::string &path, const Bytes &content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
}

// Reads until read gives 0 at the end of the file or -1 on an error. A file that cannot be opened
// therefore comes back as an empty string.
Bytes read_file(const std::string &path) {
    Bytes content;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) content.append(buf, size_t(n));
    close(fd);
    return content;
}

// Builds a database through the real writer, so these tests check that writer and reader agree.
// The pairs go in as given, repeated keys included, and their order decides which value a lookup
// should return.
void write_cdb(const std::string &path, const std::vector<Pair> &pairs) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    servdb::db_writer writer(fd, 0);
    auto bytes = [](const Bytes &b) { return reinterpret_cast<const unsigned char *>(b.data()); };
    // The marker has to be the first record added: the reader refuses a database whose first
    // record is something else, as the case "marker not first" shows.
    const Bytes marker_key = servdb::test::marker_key_bytes();
    const Bytes marker = servdb::test::marker_value_bytes();
    ASSERT_TRUE(writer.add(bytes(marker_key), uint32_t(marker_key.size()), bytes(marker),
                           uint32_t(marker.size())));
    for (const Pair &p : pairs)
        ASSERT_TRUE(writer.add(bytes(p.key), uint32_t(p.key.size()), bytes(p.value),
                               uint32_t(p.value.size())));
    ASSERT_TRUE(writer.finish());
    close(fd);
}

// The lowest free descriptor: unchanged across an open that leaves nothing open.
int next_fd() {
    // The kernel hands out the lowest free number, so a descriptor leaked below or at this number
    // makes the next call return a different one.
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// A database laid out by hand, for files no writer produces: the table of
// tables and the marker record, then pieces in the order they are added.
class Image {
  public:
    // The table of tables starts as zeros, which gives every table position 0 and no slots; an
    // image with nothing but its marker still opens. Passing another marker lets a test build a
    // file that is well laid out but has the wrong marker.
    explicit Image(const Bytes &marker = servdb::test::marker_value_bytes())
        : bytes_(_CDBR_HEADSIZE, '\0') {
        record(servdb::test::marker_key_bytes(), marker);
    }

    // Returns where the added bytes begin. Callers keep that offset to point a slot at a record or
    // to move a table's entry.
    uint32_t append(const Bytes &raw) {
        auto pos = uint32_t(bytes_.size());
        bytes_ += raw;
        return pos;
    }
    // A record is two 4-byte lengths, key then value, followed by the bytes of both. The returned
    // position is that of the lengths, which is what a slot must hold.
    uint32_t record(const Bytes &key, const Bytes &value) {
        return append(pack(uint32_t(key.size())) + pack(uint32_t(value.size())) + key + value);
    }
    // Appends table `t` with `slots` empty slots.
    uint32_t table(uint32_t t, uint32_t slots) {
        // The entry is made before the slots are appended, because the table's position is the
        // file's size at this moment. A slot takes 8 bytes, and as zeros it has position 0, which
        // marks it empty.
        set_table(t, uint32_t(bytes_.size()), slots);
        return append(Bytes(8 * size_t(slots), '\0'));
    }
    // Enters table `t` in the table of tables without checking it.
    void set_table(uint32_t t, uint32_t pos, uint32_t slots) {
        // Overwrites the 8 bytes of the entry in place, so nothing after them moves. Table 7, for
        // example, has its entry at bytes 56 to 63.
        bytes_.replace(8 * t, 8, pack(pos) + pack(slots));
    }
    // Finds the table through its entry in the header, so table() must have been called for `t`
    // first; with a zero entry the write would land in the header itself. Slot 2 of a table at
    // position p is written at p + 16.
    void set_slot(uint32_t t, uint32_t i, uint32_t hash, uint32_t pos) {
        bytes_.replace(unpack(8 * t) + 8 * i, 8, pack(hash) + pack(pos));
    }
    uint32_t slots(uint32_t t) const { return unpack(8 * t + 4); }
    const Bytes &bytes() const { return bytes_; }

    // Numbers are stored low byte first whatever the machine's own order: 0x01020304 becomes the
    // bytes 04 03 02 01.
    static Bytes pack(uint32_t n) {
        Bytes b(4, '\0');
        for (int i = 0; i < 4; ++i) b[size_t(i)] = char(n >> (8 * i));
        return b;
    }

  private:
    uint32_t unpack(size_t off) const {
        return servdb::db_number(reinterpret_cast<const unsigned char *>(bytes_.data() + off));
    }
    Bytes bytes_;
};

// Where a lookup of a key with hash `h` starts probing its table.
uint32_t start_slot(uint32_t h, uint32_t slots) {
    return servdb::db_first_slot(h, slots);
}

// Each test runs twice, with the parameter passed to _cdbr_open as its last argument, so both ways
// of reading must give the same answers. The destructor closes the handle even when a failed
// ASSERT leaves a test early; tests that have closed it already rely on a second close doing no
// harm.
class CdbrTest : public ::testing::TestWithParam<int> {
  protected:
    ~CdbrTest() override { _cdbr_close(&db_); }

    int map() const { return GetParam(); }
    bool open_db(const std::string &path) { return _cdbr_open(&db_, path.c_str(), map()) == 0; }
    bool open_image(const Image &img) {
        write_file(path_, img.bytes());
        return open_db(path_);
    }
    // Keeps an absent key (no value) apart from a key stored with an empty value (an empty
    // string). The bytes are copied, so the result can still be compared after the handle is
    // closed.
    std::optional<Bytes> find(const Bytes &key) {
        const void *value = nullptr;
        uint32_t length = 0;
        if (_cdbr_find(&db_, key.data(), uint32_t(key.size()), &value, &length) != 0)
            return std::nullopt;
        return Bytes(static_cast<const char *>(value), length);
    }

    // dir_ must be declared before path_, whose initialiser uses it; members are initialised in
    // the order of declaration.
    TempDir dir_;
    std::string path_ = dir_.file("db");
    cdbr db_{};
};

INSTANTIATE_TEST_SUITE_P(Modes, CdbrTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "mapped" : "unmapped"; });

// Thousands of keys, so every table holds many; values of lengths around the
// first read of an unmapped lookup; binary keys; keys of equal full hash;
// repeated keys.
std::vector<Pair> many_pairs() {
    std::vector<Pair> pairs;
    const size_t lengths[] = {0, 1, 7, 255, 256, 257, 1000, SERVENT_VALUE_MAX};
    for (int i = 0; i < 4000; ++i)
        pairs.push_back({"port/" + std::to_string(i),
                         Bytes(lengths[i % std::size(lengths)], char('a' + i % 26))});
    for (int c = 0; c < 256; ++c) {
        pairs.push_back({Bytes{'\0', '<', char(c)}, "nul-first " + std::to_string(c)});
        pairs.push_back({Bytes{char(c), '>', '\0'}, "nul-last " + std::to_string(c)});
    }
    pairs.push_back({"", "empty key"});
    // Two pairs of keys of equal hash: both of one stored, one of the other.
    pairs.push_back({"\xf1\x45\xb8\x09"s, "collides with \\xe2\\xf3\\x07\\xd0"});
    pairs.push_back({"\xe2\xf3\x07\xd0"s, "collides with \\xf1E\\xb8\\x09"});
    pairs.push_back({"\xc4\xd1\xd0\xba"s, "collides with \\x86V\\xa2\\xc0"});
    pairs.push_back({"dup", "first"});
    pairs.push_back({"dup", "second"});
    pairs.push_back({"dup-empty", ""});
    pairs.push_back({"dup-empty", "not this"});
    return pairs;
}

TEST_P(CdbrTest, FindsTheFirstValueOfEveryKey) {
    auto pairs = many_pairs();
    write_cdb(path_, pairs);
    ASSERT_EQ(hash_of("\xf1\x45\xb8\x09"s), hash_of("\xe2\xf3\x07\xd0"s));
    std::map<Bytes, Bytes> first;
    for (const Pair &p : pairs) first.emplace(p.key, p.value);

    ASSERT_TRUE(open_db(path_));
    for (const auto &[key, value] : first)
        EXPECT_EQ(find(key), value) << testing::PrintToString(key);
}

TEST_P(CdbrTest, AbsentKeysAreNotFound) {
    write_cdb(path_, many_pairs());
    ASSERT_EQ(hash_of("\x86\x56\xa2\xc0"s), hash_of("\xc4\xd1\xd0\xba"s));
    const Bytes absent[] = {
        "port/4000",
        "port/",
        "port/1 ",
        "port/12\0"s,
        "Port/1",
        "ort/1",
        "\x86\x56\xa2\xc0"s, // same hash as a stored key
        "\x00<"s,
        "\x00>"s,
        "<\x00"s,
        "\x00"s,
        "dup\0"s,
        "du",
    };

    ASSERT_TRUE(open_db(path_));
    for (const Bytes &key : absent)
        EXPECT_EQ(find(key), std::nullopt) << testing::PrintToString(key);
}

// Kept open or not, a record over the record buffer's size has no value: no
// entry is that large, and the two ways of reading agree.
TEST_P(CdbrTest, LookupsHoldRecordsUpToTheRecordBuffer) {
    // The 8 bytes taken off are the record's two lengths. The keys "value fills it" and "value one
    // over" are both 14 bytes long, so a value of room - 14 fills the buffer to the last byte and
    // one byte more does not fit.
    constexpr size_t room = _CDBR_RECSIZE - 8; // key and value bytes that fit
    struct Case {
        Bytes key;
        size_t value_size;
        bool fits;
    } cases[] = {
        {Bytes(SERVENT_KEY_MAX, 'k'), SERVENT_VALUE_MAX, true},
        {"value fills it", room - 14, true},
        {"value one over", room - 14 + 1, false},
        {Bytes(room, 'x'), 0, true},
        {Bytes(room + 1, 'y'), 0, false},
        {"far over", 100000, false},
        {Bytes(3000, 'z'), 0, false},
    };
    std::vector<Pair> pairs;
    for (const Case &c : cases) pairs.push_back({c.key, Bytes(c.value_size, 'v')});
    write_cdb(path_, pairs);

    ASSERT_TRUE(open_db(path_));
    for (const Case &c : cases) {
        auto found = find(c.key);
        if (c.fits)
            EXPECT_EQ(found, Bytes(c.value_size, 'v')) << c.key.size() << " " << c.value_size;
        else
            EXPECT_EQ(found, std::nullopt) << c.key.size() << " " << c.value_size;
    }
}

TEST_P(CdbrTest, OpenRefusesWhatIsNotADatabase) {
    // `make` puts something at the path, or nothing for "missing", and `opens` says whether the
    // reader should accept it. The fifo has no writer, so an open that waited for one would hang
    // the test.
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        bool opens;
    } cases[] = {
        {"missing", [](const std::string &) {}, false},
        {"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }, false},
        {"fifo", [](const std::string &p) { mkfifo(p.c_str(), 0644); }, false},
        {"empty", [](const std::string &p) { write_file(p, ""); }, false},
        {"short header", [](const std::string &p) { write_file(p, Bytes(2047, '\0')); }, false},
        {"zeros", [](const std::string &p) { write_file(p, Bytes(2048, '\0')); }, false},
        {"sparse zeros", [](const std::string &p) { write_file(p, Bytes(70000, '\0')); }, false},
        {"marker only", [](const std::string &p) { write_file(p, Image().bytes()); }, true},
        {"marker cut short",
         [](const std::string &p) {
             // The marker's lengths now promise one byte more than the file holds.
             const Bytes whole = Image().bytes();
             write_file(p, whole.substr(0, whole.size() - 1));
         },
         false},
        {"marker of another version",
         [](const std::string &p) {
             // The marker's value starts after the header, the record's 8 bytes of lengths and the
             // marker's key, and its first byte is the low byte of the version.
             Bytes bytes = Image().bytes();
             bytes[_CDBR_HEADSIZE + 8 + servdb::marker_key_size] =
                 servdb::db_version + 1; // low byte
             write_file(p, bytes);
         },
         false},
        {"database of format 3",
         [](const std::string &p) {
             // Its marker, sound in its own layout: version, entries, build
             // time, the source's device, inode, size, mtime and its
             // nanoseconds, no path, and the checksum.
             Bytes v3 = Image::pack(3) + Image::pack(0) + Bytes(8 * 5 + 4 + 2, '\0');
             // The checksum covers the 54 bytes before it: two numbers of 4 bytes and 46 zeros. It
             // is worked out before += extends the string, which may move the bytes this pointer
             // refers to.
             const auto *bytes = reinterpret_cast<const unsigned char *>(v3.data());
             v3 += Image::pack(servdb::servent_checksum(bytes, uint32_t(v3.size())));
             write_file(p, Image(v3).bytes());
         },
         false},
        {"marker not first",
         [](const std::string &p) {
             // Puts a sound record with key "x" and no value, 9 bytes long, between the header and
             // the marker. The marker itself is whole but starts at 2057 instead of 2048.
             Bytes bytes = Image().bytes();
             Bytes moved = bytes.substr(_CDBR_HEADSIZE);
             bytes.resize(_CDBR_HEADSIZE);
             bytes += Image::pack(1) + Image::pack(0) + "x" + moved;
             write_file(p, bytes);
         },
         false},
        {"table ends at the end",
         [](const std::string &p) {
             Image img;
             img.table(7, 3);
             write_file(p, img.bytes());
         },
         true},
        {"table one byte past the end",
         [](const std::string &p) {
             // Moves the entry by one without moving the slots: the 24 bytes of the table then end
             // one byte after the file does, where the case before ends exactly with it.
             Image img;
             uint32_t pos = img.table(7, 3);
             img.set_table(7, pos + 1, 3);
             write_file(p, img.bytes());
         },
         false},
        {"table position wraps 32 bits",
         [](const std::string &p) {
             // 0xfffffff8 plus the 16 bytes of two slots is 8 in 32 bits, so a check of the end
             // done in 32 bits would take the table to lie inside the file.
             Image img;
             img.table(255, 2);
             img.set_table(255, 0xfffffff8, 2);
             write_file(p, img.bytes());
         },
         false},
        {"table size wraps 32 bits",
         [](const std::string &p) {
             // 0x20000000 slots of 8 bytes are 2 to the power of 32 bytes, which is 0 in 32 bits:
             // the huge table would look like an empty one at 2048.
             Image img;
             img.table(0, 2);
             img.set_table(0, 2048, 0x20000000);
             write_file(p, img.bytes());
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file(c.name);
        c.make(path);
        // Taken after the file is made and before the open, so a later difference can come from
        // the reader alone. A refused open must give its descriptor back by itself, before
        // _cdbr_close is called.
        int fd = next_fd();
        EXPECT_EQ(open_db(path), c.opens);
        if (!c.opens) {
            EXPECT_EQ(next_fd(), fd) << "descriptor left open";
            EXPECT_EQ(find("anything"), std::nullopt);
        }
        _cdbr_close(&db_);
        EXPECT_EQ(next_fd(), fd);
    }
}

TEST_P(CdbrTest, ProbingEndsAtAnEmptySlotOrAfterEverySlot) {
    // 37 slots: several reads of slots, and a start slot past the first so
    // that probing wraps.
    const Bytes key = "port/14";
    // The low 8 bits of the hash choose the table. `last` is the slot just before `start`, reached
    // after going round the end: with a start of 10, next would be 11 and last 9.
    const uint32_t slots = 37, h = hash_of(key), t = h & 255, start = start_slot(h, slots);
    ASSERT_GT(start, 0u);
    const uint32_t next = (start + 1) % slots, last = (start + slots - 1) % slots;
    enum Slot { other_hash, other_key, mine, empty }; // empty: the key's hash, position 0
    struct Case {
        const char *name;
        std::function<Slot(uint32_t)> slot;
        std::optional<Bytes> want;
    } cases[] = {
        {"full, other hashes", [](uint32_t) { return other_hash; }, {}},
        {"full, the key's hash but other keys", [](uint32_t) { return other_key; }, {}},
        {"full, the key in the last slot probed",
         [&](uint32_t i) { return i == last ? mine : other_hash; }, "right"},
        {"empty slot before the key",
         [&](uint32_t i) { return i == start  ? empty
                                  : i == next ? mine
                                              : other_hash; },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        const uint32_t other = img.record("port/41", "wrong"), right = img.record(key, "right");
        img.table(t, slots);
        for (uint32_t i = 0; i < slots; ++i) {
            Slot s = c.slot(i);
            // Flipping bit 8 changes the hash but not its low 8 bits, so the entry still belongs
            // in this table. Slots that hold the key's own hash point at "port/41", whose value
            // "wrong" would come out if the reader trusted the hash without comparing keys.
            img.set_slot(t, i, s == other_hash ? h ^ 0x100 : h,
                         s == mine    ? right
                         : s == empty ? 0
                                      : other);
        }
        ASSERT_TRUE(open_image(img));
        EXPECT_EQ(find(key), c.want);
        _cdbr_close(&db_);
    }
}

TEST_P(CdbrTest, SlotsWithTheKeysHashButAnotherKeyArePassedOver) {
    const Bytes key = "smtp";
    const uint32_t h = hash_of(key), t = h & 255, slots = 8, start = start_slot(h, slots);
    Image img;
    // Each decoy catches a different shortcut in comparing keys: a prefix of the key, a longer key
    // that begins with it, one that differs in the last byte, and the empty key.
    const uint32_t decoys[] = {img.record("smt", "shorter"), img.record("smtpx", "longer"),
                               img.record("smtq", "same length"), img.record("", "")};
    const uint32_t mine = img.record(key, "25");
    img.table(t, slots);
    uint32_t i = 0;
    // The decoys take the first four slots a lookup probes, going round at the end of the table,
    // and the real key takes the fifth. All five carry the same hash, so each decoy has to be read
    // and rejected in turn.
    for (uint32_t pos : decoys) img.set_slot(t, (start + i++) % slots, h, pos);
    img.set_slot(t, (start + i) % slots, h, mine);

    ASSERT_TRUE(open_image(img));
    EXPECT_EQ(find(key), "25");
}

TEST_P(CdbrTest, RecordsOutsideTheFileHaveNoValue) {
    // The key's only slot points at `raw`, placed after the table so that it
    // ends the file, or at `pos` when that is set.
    auto image = [](const Bytes &key, const Bytes &raw, std::optional<uint32_t> pos = {}) {
        // A table of two slots leaves the second one empty, so a lookup that rejects the record
        // finds nothing else to return.
        Image img;
        uint32_t h = hash_of(key), t = h & 255;
        img.table(t, 2);
        uint32_t at = img.append(raw);
        img.set_slot(t, start_slot(h, 2), h, pos.value_or(at));
        return img;
    };
    // The lengths are given apart from the bytes, so that a record can claim more than it holds.
    auto rec = [](uint32_t klen, uint32_t vlen, const Bytes &rest) {
        return Image::pack(klen) + Image::pack(vlen) + rest;
    };
    // The large numbers are chosen to wrap: a key length of 3 plus 0xfffffffd is 0 in 32 bits, and
    // position 0xfffffffc plus the 8 bytes of lengths is 4. A bounds check in 32 bits would accept
    // both.
    const struct Case {
        const char *name;
        Bytes key;
        Image img;
        std::optional<Bytes> want;
    } cases[] = {
        {"record ends at the end", "key", image("key", rec(3, 5, "keyvalue")), "value"},
        {"record one byte past the end", "key", image("key", rec(3, 5, "keyvalu")), {}},
        {"record header past the end", "key", image("key", Image::pack(3)), {}},
        {"value length wraps 32 bits", "key", image("key", rec(3, 0xfffffffd, "keyvalue")), {}},
        {"position past the end", "key", image("key", rec(3, 5, "keyvalue"), 0xfffffffc), {}},
        {"empty key after the header", "", image("", rec(0, 0, "")), ""},
        // Zero bytes of the table of tables read as the record ("", "").
        {"empty key inside the header", "", image("", "", 1000), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_image(c.img));
        EXPECT_EQ(find(c.key), c.want);
        _cdbr_close(&db_);
    }
}

// Records after the table, so that cutting the file short leaves the table
// whole and the lookup meets the cut records.
struct TablesFirst {
    // The long value in the middle keeps the records' ends far apart, so many cuts fall where the
    // first record is whole and the other two are not.
    std::vector<Pair> pairs = {{"echo", "7/tcp"}, {"ftp", Bytes(600, 'f')}, {"ssh", "22/tcp"}};
    Image img;
    uint32_t table_end = 0;
    std::vector<uint32_t> record_end;

    TablesFirst() {
        const uint32_t slots = 8;
        std::map<uint32_t, std::vector<uint32_t>> used; // table: slots taken
        // Naming the entry is enough to create it. Keys that share a table give one entry, so the
        // table is not laid out twice.
        for (const Pair &p : pairs) used[hash_of(p.key) & 255];
        // All tables are placed before the first record. After the loop table_end is the end of
        // the last one, the shortest length at which the file can still be opened.
        for (auto &[t, taken] : used) table_end = img.table(t, slots) + 8 * slots;
        for (const Pair &p : pairs) {
            uint32_t h = hash_of(p.key), t = h & 255, i = start_slot(h, slots);
            // Takes the next free slot from the key's start slot on, the order in which a lookup
            // probes. It comes to an end because three keys cannot fill eight slots.
            while (std::find(used[t].begin(), used[t].end(), i) != used[t].end())
                i = (i + 1) % slots;
            used[t].push_back(i);
            uint32_t pos = img.record(p.key, p.value);
            img.set_slot(t, i, h, pos);
            // The first byte after the record: for "echo" with "7/tcp" that is pos + 8 + 4 + 5, so
            // pos + 17.
            record_end.push_back(pos + 8 + uint32_t(p.key.size() + p.value.size()));
        }
    }
};

TEST_P(CdbrTest, TruncatedDatabaseGivesNoValueOrTheRightOne) {
    TablesFirst db;
    // Tries every length from an empty file to the whole one. The open must fail until the last
    // table is complete; from there on a key is found as soon as its own record is whole, even if
    // later records are cut.
    for (size_t cut = 0; cut <= db.img.bytes().size(); ++cut) {
        SCOPED_TRACE(cut);
        write_file(path_, db.img.bytes().substr(0, cut));
        ASSERT_EQ(open_db(path_), cut >= db.table_end);
        for (size_t i = 0; i < db.pairs.size(); ++i) {
            bool whole = cut >= db.table_end && cut >= db.record_end[i];
            EXPECT_EQ(find(db.pairs[i].key),
                      whole ? std::optional(db.pairs[i].value) : std::nullopt);
        }
        _cdbr_close(&db_);
    }

    std::vector<Pair> pairs = many_pairs();
    // The first fifty pairs are "port/0" to "port/49", with no repeated key, so each key has one
    // right value to compare with.
    pairs.resize(50);
    write_cdb(path_, pairs);
    const Bytes whole = read_file(path_);
    for (size_t cut : {size_t(0), size_t(2047), size_t(2048), size_t(2056), whole.size() / 2,
                       whole.size() - 8, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        write_file(path_, whole.substr(0, cut));
        // For a file from the writer the test does not say which cuts can be opened or which keys
        // survive. It asks that a value, if one is returned, is the right one.
        if (!open_db(path_)) continue;
        for (const Pair &p : pairs) {
            auto found = find(p.key);
            if (found) {
                EXPECT_EQ(found, p.value);
            }
        }
        _cdbr_close(&db_);
    }
}

// A file rewritten in place while a reader has it open (which a builder must
// never do) shrinks under the reader; unmapped, it then sees short reads.
// Any cut, one to the file's own size too, moves the file's times: the
// reader's next read finds the file changed since the open, and no lookup
// answers from the handle after that.
TEST(CdbrUnmapped, FileCutAfterOpenGivesNoValue) {
    TempDir dir;
    const std::string path = dir.file("db");
    TablesFirst db;
    const Bytes &whole = db.img.bytes();
    for (size_t cut = _CDBR_HEADSIZE; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        write_file(path, whole);
        cdbr r{};
        ASSERT_EQ(_cdbr_open(&r, path.c_str(), 0), 0);
        ASSERT_EQ(truncate(path.c_str(), off_t(cut)), 0);
        for (const Pair &p : db.pairs) {
            const void *value;
            uint32_t length;
            int rc = _cdbr_find(&r, p.key.data(), uint32_t(p.key.size()), &value, &length);
            EXPECT_EQ(rc, servdb::cdbr_damaged);
        }
        _cdbr_close(&r);
    }
}

// Two versions of one file, A and B, of the same size, each sound: in A the
// slot of `k` leads to ("k", "from A") on page 2, and page 1 holds a record
// ("k", "mixed") that no slot leads to; in B the slot leads to page 1,
// where B holds ("k", "from B").  A handle that read page 1 from A and the
// slot from B would find "mixed", a value neither version gives.  `l`, on
// page 1 with its slot on a page of its own, is looked up first.
struct TwoVersions {
    Bytes k, l;
    Bytes a, b;

    TwoVersions() {
        for (int i = 0; k.empty(); ++i) {
            Bytes candidate = "key-" + std::to_string(i);
            if ((hash_of(candidate) & 255) != (hash_of("l") & 255)) k = candidate;
        }
        l = "l";
        a = version('A');
        b = version('B');
    }

    Bytes version(char v) const {
        Image img;
        auto pad_to = [&img](uint32_t page) {
            img.append(Bytes(page * 4096 - img.bytes().size(), '\0'));
        };
        pad_to(1);
        uint32_t l_pos = img.record(l, "left");
        uint32_t on_page_1 = img.record(k, v == 'A' ? "mixed " : "from B");
        pad_to(2);
        uint32_t on_page_2 = img.record(k, "from A");
        pad_to(3);
        uint32_t hl = hash_of(l), hk = hash_of(k);
        img.table(hl & 255, 4);
        img.set_slot(hl & 255, start_slot(hl, 4), hl, l_pos);
        pad_to(4);
        img.table(hk & 255, 4);
        img.set_slot(hk & 255, start_slot(hk, 4), hk, v == 'A' ? on_page_2 : on_page_1);
        return img.bytes();
    }
};

// Written over in place by another version of the same size, its
// modification time put back (as `cp` then `touch -r` leave it): the
// reader's next read finds the change time moved, and from then on the
// handle answers nothing, neither a value read from one version through a
// slot of the other nor one it had read before.
TEST_P(CdbrTest, FileWrittenOverInPlaceAnswersNothingMore) {
    TwoVersions v;
    ASSERT_EQ(v.a.size(), v.b.size());
    write_file(path_, v.a);
    ASSERT_TRUE(open_db(path_));
    EXPECT_EQ(find(v.l), "left");
    EXPECT_EQ(find(v.l), "left");

    struct stat was;
    ASSERT_EQ(stat(path_.c_str(), &was), 0);
    int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, v.b.data(), v.b.size(), 0), ssize_t(v.b.size()));
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);

    const void *value;
    uint32_t length;
    EXPECT_EQ(_cdbr_find(&db_, v.k.data(), uint32_t(v.k.size()), &value, &length),
              servdb::cdbr_damaged);
    EXPECT_EQ(_cdbr_find(&db_, v.l.data(), uint32_t(v.l.size()), &value, &length),
              servdb::cdbr_damaged)
        << "what was read before answers no more either";
    EXPECT_TRUE(servdb::cdbr_changed(db_));

    // Opened again, the handle reads B whole.
    _cdbr_close(&db_);
    ASSERT_TRUE(open_db(path_));
    EXPECT_EQ(find(v.k), "from B");
    EXPECT_EQ(find(v.l), "left");
}

// A file as large as the format allows (sparse here, its records in its
// first pages) is read as any other: kept open, its cache's reservation
// passes what a 32-bit size_t holds, which must be seen rather than wrap
// into a smaller mapping than its parts.
TEST_P(CdbrTest, AFileOfTheLargestSizeIsReadAsAnyOther) {
    write_cdb(path_, {{"echo", "7"}, {"discard", "9"}});
    ASSERT_EQ(truncate(path_.c_str(), off_t(UINT32_MAX)), 0);
    ASSERT_TRUE(open_db(path_));
    EXPECT_EQ(find("echo"), "7");
    EXPECT_EQ(find("discard"), "9");
    EXPECT_EQ(find("daytime"), std::nullopt);
}

TEST_P(CdbrTest, HandleIsClosedUntilOpenedAndAfterClose) {
    write_cdb(path_, {{"echo", "7"}});
    // Taken while nothing is open. If closing the zeroed handle closed descriptor 0, a valid
    // number, the comparison further down would notice it.
    const int fd = next_fd();
    EXPECT_EQ(find("echo"), std::nullopt); // zero-initialised
    _cdbr_close(&db_);

    ASSERT_TRUE(open_db(path_));
    EXPECT_EQ(find("echo"), "7");
    // The descriptor is looked at in unmapped mode alone, where lookups read through it.
    // Close-on-exec keeps it from passing to programs the process starts.
    if (!map()) {
        EXPECT_NE(fcntl(db_._fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    _cdbr_close(&db_);
    EXPECT_EQ(next_fd(), fd);
    EXPECT_EQ(find("echo"), std::nullopt);
    // A second close in a row must do nothing, and the same handle must then open again.
    _cdbr_close(&db_);

    ASSERT_TRUE(open_db(path_));
    EXPECT_EQ(find("echo"), "7");
}

TEST_P(CdbrTest, WorksOnDescriptorZero) {
    write_cdb(path_, {{"echo", "7"}});
    // Keeps standard input under another number. Closing 0 makes it the lowest free descriptor, so
    // the database is opened on it, and the reader must not take 0 to mean "closed".
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    bool opened = open_db(path_);
    std::optional<Bytes> found = find("echo");
    _cdbr_close(&db_);
    // fcntl gives -1 for a descriptor that is not open. This has to be asked before dup2 puts
    // standard input back on 0.
    int zero_after_close = fcntl(0, F_GETFD);
    dup2(saved, 0);
    close(saved);

    // The checks wait until standard input is restored: a failed ASSERT returns at once and would
    // leave the tests after it without descriptor 0.
    ASSERT_TRUE(opened);
    EXPECT_EQ(found, "7");
    EXPECT_EQ(zero_after_close, -1) << "descriptor 0 left open";
}

} // namespace
