#include "cdb_tool.h"

#include <gtest/gtest.h>

#include "run.h"
#include "support/lookup.h"

namespace servdb::test {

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
        at = colon + 4 + klen + vlen;
    }
    EXPECT_EQ(text.substr(at), "\n") << "cdb -d output does not end as its format says";
    return records;
}

std::string cdb_input(const Records &records) {
    std::string text;
    for (const auto &[key, value] : records)
        text += "+" + std::to_string(key.size()) + "," + std::to_string(value.size()) + ":" + key +
                "->" + value + "\n";
    return text + "\n";
}

void make_cdb(const std::string &path, const Records &records) {
    std::string input = path + ".records";
    write_file(input, cdb_input(records));
    Outcome made = run_program(CDB_COMMAND, {"-c", path, input});
    ASSERT_EQ(made.status, 0) << made.err;
}

} // namespace servdb::test
