// SPDX-License-Identifier: MIT
// A value laid out as an entry's, with a sound checksum, but longer than
// SERVENT_VALUE_MAX: no services line yields one (a line of SERVENT_LINE_MAX
// bytes encodes in less), so only a crafted or damaged file holds it, and
// every reader refuses it as damage.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "netdb/compile/build.h"
#include "netdb/compile/writer.h"
#include "netdb/db/format.h"
#include "netdb/db/value.h"
#include "support/marker.h"

namespace servdb::test {

// "long PORT/tcp" with SERVENT_ALIASES_MAX aliases of 62 bytes.
inline std::string overlong_value(uint16_t port) {
    std::string v{char(port >> 8), char(port & 0xff), 3, 't', 'c', 'p', 0, SERVENT_ALIASES_MAX};
    std::string names = "long";
    names += '\0';
    std::string offsets;
    uint32_t at = uint32_t(v.size() + 2 * (SERVENT_ALIASES_MAX + 1));
    auto place = [&](uint32_t start) { offsets += {char(start & 0xff), char(start >> 8)}; };
    place(at);
    for (int i = 0; i < SERVENT_ALIASES_MAX; ++i) {
        place(at + uint32_t(names.size()));
        names += std::string(62, char('a' + i % 26));
        names += '\0';
    }
    v += offsets + names;
    uint32_t sum =
        servent_checksum(reinterpret_cast<const unsigned char *>(v.data()), uint32_t(v.size()));
    for (int i = 0; i < 4; ++i) v += char(sum >> (8 * i));
    return v;
}

// The identity of the services file at `path`, as a build records it.
inline db_source identity_of(const std::string &path) {
    db_source source{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool known = fd >= 0 && source_identity(fd, path.c_str(), source);
    if (fd >= 0) close(fd);
    if (!known) throw std::runtime_error("cannot identify " + path);
    return source;
}

// A database of two entries, "ssh 22/tcp" and the over-long "long 4444/tcp",
// each under its order key, its port keys and its name key without protocol;
// built from the services file `source` when one is named, so that it is
// current while that file is unchanged.
inline void write_overlong_db(const std::string &path, const std::string &source = "") {
    db_source built_from = source.empty() ? db_source{} : identity_of(source);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    db_writer writer(fd, 0); // the seed of marker_value_bytes()
    auto add = [&](const std::string &key, const std::string &value) {
        writer.add(reinterpret_cast<const unsigned char *>(key.data()), uint32_t(key.size()),
                   reinterpret_cast<const unsigned char *>(value.data()), uint32_t(value.size()));
    };
    add(marker_key_bytes(), marker_value_bytes(2, built_from));
    char *no_aliases[] = {nullptr};
    servent ssh{const_cast<char *>("ssh"), no_aliases, htons(22), const_cast<char *>("tcp")};
    unsigned char encoded[SERVENT_VALUE_MAX];
    const std::string values[] = {
        std::string(reinterpret_cast<char *>(encoded), encode_servent(ssh, encoded)),
        overlong_value(4444)};
    const char *names[] = {"ssh", "long"};
    auto bytes = [](const unsigned char *key, uint32_t keylen) {
        return std::string(reinterpret_cast<const char *>(key), keylen);
    };
    for (uint32_t i = 0; i < 2; ++i) {
        unsigned char order[order_key_size], port[port_key_max], name[name_key_max];
        int wire = htons(i == 0 ? 22 : 4444);
        make_order_key(i, order);
        add(bytes(order, order_key_size), values[i]);
        add(bytes(port, make_port_key(wire, "tcp", port)), values[i]);
        add(bytes(port, make_port_key(wire, nullptr, port)), values[i]);
        add(bytes(name, make_name_key(names[i], nullptr, name)), values[i]);
    }
    bool written = writer.finish();
    close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

} // namespace servdb::test
