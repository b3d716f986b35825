// SPDX-License-Identifier: MIT
#include "cdb_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "netdb/compile/writer.h"

#include "support/lookup.h"
#include "support/marker.h"
#include "support/run.h"

namespace servdb::test {

// Converts between the text form of a cdb dump and a list of key and value pairs, and writes such
// a list to a database file. The parser trusts the lengths and not the separators, so keys and
// values may hold commas, colons or newlines. Writing starts with a look at the first record,
// whose seed the writer needs before any key is added.
Records parse_cdb_dump(const std::string &text) {
    Records records;
    size_t at = 0;
    while (at < text.size() && text[at] == '+') {
        size_t comma = text.find(',', at), colon = text.find(':', at);
        size_t klen = std::stoul(text.substr(at + 1, comma - at - 1));
        size_t vlen = std::stoul(text.substr(comma + 1, colon - comma - 1));
        std::string key = text.substr(colon + 1, klen);
        EXPECT_EQ(text.substr(colon + 1 + klen, 2), "->");
        std::string value = text.substr(colon + 3 + klen, vlen);
        EXPECT_EQ(text.substr(colon + 3 + klen + vlen, 1), "\n");
        records.emplace_back(key, value);
        // For "+4,3:echo->7/t" and a newline, the colon is at 4, the key at 5, the value at 11,
        // and the next record at 4 + 4 + 4 + 3 = 15.
        at = colon + 4 + klen + vlen;
    }
    EXPECT_EQ(text.substr(at), "\n") << "cdb -d output does not end as its format says";
    return records;
}

void write_db(const std::string &path, const Records &records) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    auto bytes = [](const std::string &s) {
        return reinterpret_cast<const unsigned char *>(s.data());
    };
    // The keys are placed with the seed of the marker, when it comes first.
    db_marker marker{};
    // Without a marker in front, the seed stays zero.
    if (!records.empty() && records[0].first == marker_key_bytes())
        decode_marker(bytes(records[0].second), uint32_t(records[0].second.size()), marker);
    db_writer writer(fd, marker.seed);
    for (const auto &[key, value] : records)
        ASSERT_TRUE(
            writer.add(bytes(key), uint32_t(key.size()), bytes(value), uint32_t(value.size())));
    ASSERT_TRUE(writer.finish());
    close(fd);
}

} // namespace servdb::test
