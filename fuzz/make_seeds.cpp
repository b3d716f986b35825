// SPDX-License-Identifier: MIT
// Seeds: services files that cross the text source's 16 KiB buffer, added
// to the text corpus (kept small in the source tree), then for the fuzzers
// that read databases each services file of the text corpus, built into a
// database as the command lays it out, and the values stored in it one per
// file.
//   make_seeds TEXT_DIR CDBR_DIR PARSEDB_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "netdb/db/value.h"
#include "servdb.h"
#include "support/services_db.h"

namespace fs = std::filesystem;

namespace {

void write_values(const fs::path &text, const fs::path &dir) {
    static servent_state state; // large: kept off the stack
    state = servent_state{};
    std::string path = text.string();
    state.file_path = path.c_str();
    servent entry{};
    for (unsigned n = 0; _getservent_r(&entry, &state) != nullptr;) {
        unsigned char value[SERVENT_VALUE_MAX];
        uint32_t length = servdb::encode_servent(entry, value);
        std::string name = text.filename().string() + "-" + std::to_string(n++);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(value), length);
    }
}

// Files of 20 to 60 KiB, under the fuzzers' 64 KiB inputs: lines that
// straddle the buffer's end, and comments and over-long lines that span it.
void write_crossing_seeds(const fs::path &dir) {
    std::string many, comments;
    for (unsigned port = 1; many.size() < 40000; ++port)
        many += "svc-" + std::to_string(port) + (port % 3 ? "\t" : " ") + std::to_string(port) +
                (port % 2 ? "/tcp" : "/udp") + " alias-" + std::to_string(port) +
                (port % 5 ? "\n" : "\r\n");
    comments = "first 1/tcp # " + std::string(20000, 'c') + " 2/tcp\n" + "next 3/udp\n" +
               std::string(1100, 'x') + " 4/tcp # over the line limit\n" + "at 5/tcp #" +
               std::string(17000, 'y') + "\n" + "last 6/tcp no-newline # " + std::string(2000, 'z');
    std::ofstream(dir / "crossing-many", std::ios::binary) << many;
    std::ofstream(dir / "crossing-comments", std::ios::binary) << comments;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: make_seeds TEXT_DIR CDBR_DIR PARSEDB_DIR\n", stderr);
        return 1;
    }
    write_crossing_seeds(argv[1]);
    fs::create_directories(argv[2]);
    fs::create_directories(argv[3]);
    for (const auto &file : fs::directory_iterator(argv[1])) {
        servdb::test::write_services_db(file.path().string(),
                                        (fs::path(argv[2]) / file.path().filename()).string());
        write_values(file.path(), argv[3]);
    }
    return 0;
}
