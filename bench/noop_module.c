/* SPDX-License-Identifier: MIT */
/*
 * libnss_noop.so.2 and libnss_noopunavail.so.2: the floor of any services
 * module.  Each answers every query itself and does no work: what the C
 * library charges for loading a module and calling it, which no module can
 * go below.
 *
 * - noop (NOOP_UNAVAIL unset): the two lookups, answering NOTFOUND with
 *   errno untouched; on the line `noop [NOTFOUND=return] files` it is the
 *   floor of a module that answers a lookup itself.  It exports no
 *   enumeration, so a listing falls to `files`.
 * - noopunavail (NOOP_UNAVAIL set): every services entry point, answering
 *   UNAVAIL, so that `files` answers in its place: the floor of a module
 *   that hands a query, or a listing, on.
 *
 * Built with the flags of servdb's module (bench/CMakeLists.txt), so that
 * the two cost the C library the same to load.
 */
#include <errno.h>
#include <netdb.h>
#include <nss.h>
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))
#define PASTE(a, b, c) a##b##c
#define ENTRY(module, name) PASTE(_nss_, module, name)

#ifdef NOOP_UNAVAIL
#define MODULE noopunavail
static enum nss_status answer(int *errnop) {
    *errnop = ENOENT;
    return NSS_STATUS_UNAVAIL;
}

EXPORT enum nss_status ENTRY(MODULE, _setservent)(int stayopen) {
    (void)stayopen;
    return NSS_STATUS_UNAVAIL;
}

EXPORT enum nss_status ENTRY(MODULE, _endservent)(void) {
    return NSS_STATUS_UNAVAIL;
}

EXPORT enum nss_status ENTRY(MODULE, _getservent_r)(struct servent *result, char *buffer,
                                                    size_t buflen, int *errnop) {
    (void)result, (void)buffer, (void)buflen;
    return answer(errnop);
}
#else
#define MODULE noop
static enum nss_status answer(int *errnop) {
    (void)errnop;
    return NSS_STATUS_NOTFOUND;
}
#endif

EXPORT enum nss_status ENTRY(MODULE, _getservbyport_r)(int port, const char *proto,
                                                       struct servent *result, char *buffer,
                                                       size_t buflen, int *errnop) {
    (void)port, (void)proto, (void)result, (void)buffer, (void)buflen;
    return answer(errnop);
}

EXPORT enum nss_status ENTRY(MODULE, _getservbyname_r)(const char *name, const char *proto,
                                                       struct servent *result, char *buffer,
                                                       size_t buflen, int *errnop) {
    (void)name, (void)proto, (void)result, (void)buffer, (void)buflen;
    return answer(errnop);
}
