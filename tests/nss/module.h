// SPDX-License-Identifier: MIT
// The module under test, called as the name-service switch calls it, and
// the fixture it answers from: the test build of the module reads
// NSS_FIXTURE_DIR/services.cdb, which a test builds from a services file
// with `servdb build`.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <nss.h>

#include <string>
#include <vector>

#include "servdb.h"
#include "support/lookup.h"

extern "C" {
NSS_DECLARE_MODULE_FUNCTIONS(servdb)
}

namespace servdb::test {

inline const std::string fixture_dir = NSS_FIXTURE_DIR;
inline const std::string fixture_db = fixture_dir + "/services.cdb";
inline const std::string fixture_text = fixture_dir + "/services";

// What an entry point said: its status, *errnop and errno after the call
// (both set to `untouched` before it), and the entry as support/lookup.h
// writes it ("-" unless the status is SUCCESS).
struct answer {
    nss_status status;
    int errnop;
    int err;
    std::string entry;

    bool operator==(const answer &) const = default;
};

constexpr int untouched = 123456;

inline std::ostream &operator<<(std::ostream &out, const answer &a) {
    return out << "status " << a.status << " errnop " << a.errnop << " errno " << a.err << " "
               << a.entry;
}

inline answer found(const std::string &entry) {
    return {NSS_STATUS_SUCCESS, untouched, untouched, entry};
}
inline const answer not_found{NSS_STATUS_NOTFOUND, untouched, untouched, "-"};
inline const answer too_small{NSS_STATUS_TRYAGAIN, ERANGE, untouched, "-"};
inline const answer unavailable{NSS_STATUS_UNAVAIL, ENOENT, untouched, "-"};

template <class Call> answer ask(Call call) {
    struct servent entry {};
    int errnop = untouched;
    errno = untouched;
    nss_status status = call(&entry, &errnop);
    int err = errno;
    return {status, errnop, err, status == NSS_STATUS_SUCCESS ? entry_line(&entry) : "-"};
}

// A buffer of `size` bytes that starts `offset` bytes past an 8-byte boundary.
struct buffer {
    std::vector<char> bytes;
    size_t offset, size;

    buffer(size_t size, size_t offset = 0) : bytes(size + 16), offset(offset), size(size) {}
    char *data() {
        auto at = reinterpret_cast<uintptr_t>(bytes.data());
        return bytes.data() + (-at % 8) + offset;
    }
};

inline answer by_port(unsigned port, const char *proto, size_t size = 4096, size_t offset = 0) {
    buffer buf(size, offset);
    return ask([&](struct servent *e, int *errnop) {
        return _nss_servdb_getservbyport_r(htons(static_cast<uint16_t>(port)), proto, e, buf.data(),
                                           buf.size, errnop);
    });
}

inline answer by_name(const char *name, const char *proto, size_t size = 4096, size_t offset = 0) {
    buffer buf(size, offset);
    return ask([&](struct servent *e, int *errnop) {
        return _nss_servdb_getservbyname_r(name, proto, e, buf.data(), buf.size, errnop);
    });
}

inline answer next_entry(size_t size = 4096, size_t offset = 0) {
    buffer buf(size, offset);
    return ask([&](struct servent *e, int *errnop) {
        return _nss_servdb_getservent_r(e, buf.data(), buf.size, errnop);
    });
}

// Every entry getservent_r gives after a setservent, and the answer that
// ended the list.
inline std::vector<std::string> enumerate(answer *end = nullptr) {
    std::vector<std::string> entries;
    _nss_servdb_setservent(0);
    for (;;) {
        answer a = next_entry();
        if (a.status != NSS_STATUS_SUCCESS) {
            if (end) *end = a;
            break;
        }
        entries.push_back(a.entry);
    }
    _nss_servdb_endservent();
    return entries;
}

} // namespace servdb::test
