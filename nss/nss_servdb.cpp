// SPDX-License-Identifier: MIT
// libnss_servdb.so.2: the services entry points of the platform's
// name-service switch, answering from the keyed services database.
//
// Statuses, as the switch reads them: SUCCESS with the entry in the caller's
// buffer; NOTFOUND with errno untouched; TRYAGAIN with ERANGE only when the
// entry does not fit the buffer (the switch retries with a larger one);
// UNAVAIL when there is no usable database, so that the next source in the
// switch line (`files`) answers, and to every listing.
#include <errno.h>
#include <nss.h>
#include <pthread.h>

#include "netdb/db/format.h"
#include "netdb/db/identity.h"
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

// Around fork(): the recheck lock is taken before and released after, so
// that a child never inherits it held.
void after_fork_in_parent() {
    unlock_after_fork(false);
}
void after_fork_in_child() {
    unlock_after_fork(true);
}

__attribute__((constructor)) void watch_forks() {
    pthread_atfork(lock_for_fork, after_fork_in_parent, after_fork_in_child);
}

} // namespace
} // namespace servdb::nss

using namespace servdb::nss;

// Every entry point holds cancellation off (identity.h): a lookup pins the
// snapshot, and may take the recheck lock and open the database.

extern "C" nss_status _nss_servdb_getservbyport_r(int port, const char *proto,
                                                  struct servent *result, char *buffer,
                                                  size_t buflen, int *errnop) {
    servdb::no_cancel hold;
    int saved = errno;
    return report(by_port(port, proto, result, buffer, buflen), saved, errnop);
}

extern "C" nss_status _nss_servdb_getservbyname_r(const char *name, const char *proto,
                                                  struct servent *result, char *buffer,
                                                  size_t buflen, int *errnop) {
    servdb::no_cancel hold;
    int saved = errno;
    return report(by_name(name, proto, result, buffer, buflen), saved, errnop);
}

// A listing is left to the next source on the switch line, `files`, which
// lists the services file the database was built from (the database is
// used only while that file is unchanged): a listing reads every entry, and
// the text is several times smaller than the database, so `files` lists it
// at the cost of the file, whole, and with no entry of the database mixed
// in.  Listing the database itself, entry by entry through its pages, cost
// 2 to 4 times as much as `files` and the database's size in memory
// (bench/listings).
extern "C" nss_status _nss_servdb_setservent(int) {
    return NSS_STATUS_UNAVAIL;
}

extern "C" nss_status _nss_servdb_getservent_r(struct servent *, char *, size_t, int *errnop) {
    return report(outcome::unavailable, errno, errnop);
}

extern "C" nss_status _nss_servdb_endservent() {
    return NSS_STATUS_SUCCESS;
}
