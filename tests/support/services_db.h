// Fixture databases for tests: a services text file compiled with the
// library's own parser and encoder and written with libcdb, laid out as the
// builder lays it out (each entry under its protocol key, the first entry of
// each port also under the key without protocol).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cdb.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "servent_line.h"
#include "db_format.h"
#include "servent_record.h"
#include "servent_source.h"

namespace servdb::test {

inline void write_services_db(const std::string &text_path, const std::string &db_path) {
    int fd = open(db_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + db_path);
    cdb_make maker;
    cdb_make_start(&maker, fd);

    servent_state state{};
    state.file_path = text_path.c_str();
    _setservent_r(0, &state);
    std::set<std::pair<int, std::string>> stored;
    std::set<int> ports;
    servent entry{};
    while (_servent_getline(&state) != -1) {
        if (parse_servent_line(state, entry) != line_status::entry) continue;
        if (!stored.emplace(entry.s_port, entry.s_proto).second) continue;
        unsigned char value[SERVENT_VALUE_MAX], key[SERVENT_KEY_MAX];
        uint32_t length = encode_servent(entry, value);
        cdb_make_add(&maker, key, make_port_key(entry.s_port, entry.s_proto, key), value, length);
        if (ports.insert(entry.s_port).second)
            cdb_make_add(&maker, key, make_port_key(entry.s_port, nullptr, key), value, length);
    }
    _servent_close(&state);
    cdb_make_finish(&maker);
    close(fd);
}

} // namespace servdb::test
