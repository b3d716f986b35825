// Seeds for the fuzzers that read databases: each services file of the text
// corpus, built into a database as the command lays it out, and the values
// stored in it one per file.
//   make_seeds TEXT_DIR CDBR_DIR PARSEDB_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "servent_line.h"
#include "servent_record.h"
#include "servent_source.h"
#include "support/services_db.h"

namespace fs = std::filesystem;

namespace {

void write_values(const fs::path &text, const fs::path &dir) {
    static servent_state state; // large: kept off the stack
    state = servent_state{};
    std::string path = text.string();
    state.file_path = path.c_str();
    _setservent_r(0, &state);
    servent entry{};
    for (unsigned n = 0; _servent_getline(&state) != -1;) {
        if (!_servent_parseline(&state, &entry)) continue;
        unsigned char value[SERVENT_VALUE_MAX];
        uint32_t length = servdb::encode_servent(entry, value);
        std::string name = text.filename().string() + "-" + std::to_string(n++);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(value), length);
    }
    _servent_close(&state);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: make_seeds TEXT_DIR CDBR_DIR PARSEDB_DIR\n", stderr);
        return 1;
    }
    fs::create_directories(argv[2]);
    fs::create_directories(argv[3]);
    for (const auto &file : fs::directory_iterator(argv[1])) {
        servdb::test::write_services_db(file.path().string(),
                                        (fs::path(argv[2]) / file.path().filename()).string());
        write_values(file.path(), argv[3]);
    }
    return 0;
}
