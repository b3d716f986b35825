// SPDX-License-Identifier: MIT
// libnss_servdb.so.2: the services entry points of the platform's
// name-service switch, answering from the keyed services database.
//
// Statuses, as the switch reads them: SUCCESS with the entry in the caller's
// buffer; NOTFOUND with errno untouched; TRYAGAIN with ERANGE only when the
// entry does not fit the buffer (the switch retries with a larger one);
// UNAVAIL when there is no usable database, so that the next source in the
// switch line (`files`) answers.
#include <errno.h>
#include <nss.h>
#include <pthread.h>

#include "netdb/db/format.h"
#include "netdb/db/match.h"
#include "netdb/db/reader.h"
#include "netdb/db/value.h"
#include "snapshot.h"

// Declared with the header's own types, so that a wrong signature does not
// compile; of the names declared, the module defines the five services ones.
#pragma GCC visibility push(default)
extern "C" {
#ifdef NSS_DECLARE_MODULE_FUNCTIONS
NSS_DECLARE_MODULE_FUNCTIONS(servdb)
#else
nss_getservbyname_r _nss_servdb_getservbyname_r;
nss_getservbyport_r _nss_servdb_getservbyport_r;
nss_setservent _nss_servdb_setservent;
nss_getservent_r _nss_servdb_getservent_r;
nss_endservent _nss_servdb_endservent;
#endif
}
#pragma GCC visibility pop

namespace servdb::nss {
namespace {

enum class outcome { found, missing, too_small, unavailable };

// The status of `o`, with errno as it was when the call began unless the
// status calls for an error number.
nss_status report(outcome o, int saved_errno, int *errnop) {
    errno = saved_errno;
    switch (o) {
    case outcome::found:
        return NSS_STATUS_SUCCESS;
    case outcome::missing:
        return NSS_STATUS_NOTFOUND;
    case outcome::too_small:
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    case outcome::unavailable:
        break;
    }
    *errnop = ENOENT;
    return NSS_STATUS_UNAVAIL;
}

// Copies the entry stored under `key` into the caller's buffer, once the
// codec accepts it as the entry the key promises.  A damaged file, or an
// entry that is not the one its key promises, makes the database unusable
// for this lookup rather than give a wrong answer or ERANGE.
outcome copy_found(const snapshot &snap, const unsigned char *key, uint32_t keylen, servent *result,
                   char *buffer, size_t buflen) {
    unsigned char scratch[_CDBR_RECSIZE];
    const void *value;
    uint32_t length;
    if (keylen == 0) return outcome::missing;
    switch (find(snap, key, keylen, scratch, &value, &length)) {
    case cdbr_found:
        break;
    case cdbr_absent:
        return outcome::missing;
    default:
        return outcome::unavailable;
    }
    switch (copy_servent(value, length, *result, buffer, buflen)) {
    case servent_copy::ok:
        return servent_answers_key(*result, key, keylen) ? outcome::found : outcome::unavailable;
    case servent_copy::too_small:
        return outcome::too_small;
    case servent_copy::damaged:
        break;
    }
    return outcome::unavailable;
}

outcome by_port(int port, const char *proto, servent *result, char *buffer, size_t buflen) {
    pin p;
    if (p.get() == nullptr) return outcome::unavailable;
    unsigned char key[port_key_max];
    return copy_found(*p.get(), key, make_port_key(port, proto, key), result, buffer, buflen);
}

outcome by_name(const char *name, const char *proto, servent *result, char *buffer, size_t buflen) {
    pin p;
    if (p.get() == nullptr) return outcome::unavailable;
    unsigned char key[name_key_max];
    return copy_found(*p.get(), key, make_name_key(name, proto, key), result, buffer, buflen);
}

// The enumeration: the database it reads (held from setservent, or the
// first getservent, to endservent, so that one listing comes from one file)
// and the next entry's index.
struct cursor {
    bool open = false;
    const snapshot *snap = nullptr;
    uint32_t next = 0;
};

constinit pthread_mutex_t cursor_lock = PTHREAD_MUTEX_INITIALIZER;
constinit cursor enumeration;

// Whether every entry of the listing reads back whole.  A listing that
// would stop part way at a damaged entry is refused at its start instead, so
// that the next source in the switch line lists everything, once.
bool every_entry_reads(const snapshot &snap) {
    alignas(char *) char buffer[(SERVENT_ALIASES_MAX + 1) * sizeof(char *) + SERVENT_VALUE_MAX];
    servent entry;
    for (uint32_t i = 0; i < entries(snap); ++i) {
        unsigned char key[order_key_size];
        make_order_key(i, key);
        if (copy_found(snap, key, order_key_size, &entry, buffer, sizeof buffer) != outcome::found)
            return false;
    }
    return true;
}

void restart() {
    release(enumeration.snap);
    enumeration.snap = hold();
    if (enumeration.snap != nullptr && !every_entry_reads(*enumeration.snap)) {
        release(enumeration.snap);
        enumeration.snap = nullptr;
    }
    enumeration.next = 0;
    enumeration.open = true;
}

outcome next_entry(servent *result, char *buffer, size_t buflen) {
    if (!enumeration.open) restart();
    const snapshot *snap = enumeration.snap;
    if (snap == nullptr) return outcome::unavailable;
    if (enumeration.next >= entries(*snap)) return outcome::missing;
    unsigned char key[order_key_size];
    make_order_key(enumeration.next, key);
    outcome o = copy_found(*snap, key, order_key_size, result, buffer, buflen);
    if (o == outcome::found) ++enumeration.next;
    return o;
}

// The cursor lock is taken before the recheck lock, in this order
// everywhere: setservent rechecks with the cursor held.
void before_fork() {
    pthread_mutex_lock(&cursor_lock);
    lock_for_fork();
}
void after_fork_in_parent() {
    unlock_after_fork(false);
    pthread_mutex_unlock(&cursor_lock);
}
void after_fork_in_child() {
    unlock_after_fork(true);
    pthread_mutex_unlock(&cursor_lock);
}

__attribute__((constructor)) void watch_forks() {
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

} // namespace
} // namespace servdb::nss

using namespace servdb::nss;

extern "C" nss_status _nss_servdb_getservbyport_r(int port, const char *proto,
                                                  struct servent *result, char *buffer,
                                                  size_t buflen, int *errnop) {
    int saved = errno;
    return report(by_port(port, proto, result, buffer, buflen), saved, errnop);
}

extern "C" nss_status _nss_servdb_getservbyname_r(const char *name, const char *proto,
                                                  struct servent *result, char *buffer,
                                                  size_t buflen, int *errnop) {
    int saved = errno;
    return report(by_name(name, proto, result, buffer, buflen), saved, errnop);
}

// The database is held whatever `stayopen` says: it is open for the whole
// process, and shared with the lookups by key.
extern "C" nss_status _nss_servdb_setservent(int) {
    int saved = errno;
    pthread_mutex_lock(&cursor_lock);
    restart();
    bool usable = enumeration.snap != nullptr;
    pthread_mutex_unlock(&cursor_lock);
    errno = saved;
    return usable ? NSS_STATUS_SUCCESS : NSS_STATUS_UNAVAIL;
}

extern "C" nss_status _nss_servdb_getservent_r(struct servent *result, char *buffer, size_t buflen,
                                               int *errnop) {
    int saved = errno;
    pthread_mutex_lock(&cursor_lock);
    outcome o = next_entry(result, buffer, buflen);
    pthread_mutex_unlock(&cursor_lock);
    return report(o, saved, errnop);
}

extern "C" nss_status _nss_servdb_endservent() {
    int saved = errno;
    pthread_mutex_lock(&cursor_lock);
    release(enumeration.snap);
    enumeration = cursor{};
    pthread_mutex_unlock(&cursor_lock);
    errno = saved;
    return NSS_STATUS_SUCCESS;
}
