/* SPDX-License-Identifier: MIT */
/*
 * servdb: lookup of network services by port and by name, and enumeration.
 *
 * _getservbyport_r() and _getservbyname_r() answer from the keyed services
 * database when it can be opened, and from the services text file otherwise;
 * _getservent_r() lists the same source in file order.  All state lives in
 * the caller's `struct servent_state`; a zero-initialised one uses the
 * default sources.  Its member _private belongs to the library.
 */
#ifndef SERVDB_H
#define SERVDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The version of servdb this header belongs to; servdb_version() tells the
 * version of the library a program runs with, which may be a later one.
 * SERVDB_VERSION is "MAJOR.MINOR.PATCH", and SERVDB_VERSION_NUMBER the
 * three in one number for #if: 0x000200 for 0.2.0.
 */
#define SERVDB_VERSION_MAJOR 0
#define SERVDB_VERSION_MINOR 3
#define SERVDB_VERSION_PATCH 0
#define _SERVDB_STRING(x) #x
#define _SERVDB_VERSION_STRING(major, minor, patch)                                                \
    _SERVDB_STRING(major) "." _SERVDB_STRING(minor) "." _SERVDB_STRING(patch)
#define SERVDB_VERSION                                                                             \
    _SERVDB_VERSION_STRING(SERVDB_VERSION_MAJOR, SERVDB_VERSION_MINOR, SERVDB_VERSION_PATCH)
#define SERVDB_VERSION_NUMBER                                                                      \
    ((SERVDB_VERSION_MAJOR << 16) | (SERVDB_VERSION_MINOR << 8) | SERVDB_VERSION_PATCH)

/* Marks the routines the shared library exports; it hides everything else. */
#if defined(__GNUC__)
#define SERVDB_API __attribute__((__visibility__("default")))
#else
#define SERVDB_API
#endif

/* No exception leaves the library. */
#ifdef __cplusplus
#define SERVDB_NOEXCEPT noexcept
#else
#define SERVDB_NOEXCEPT
#endif

/*
 * One service entry: the platform's own where it has <netdb.h> (the library
 * checks that its layout is this one), so that a file may include both.
 */
#if defined(__has_include)
#if __has_include(<netdb.h>)
#include <netdb.h>
#define _SERVDB_PLATFORM_SERVENT 1
#endif
#endif
#ifndef _SERVDB_PLATFORM_SERVENT
struct servent {
    char *s_name;     /* official name */
    char **s_aliases; /* null-terminated list of other names */
    int s_port;       /* port number, network byte order */
    char *s_proto;    /* protocol name */
};
#endif

/*
 * Where the platform's C library has reentrant routines of the same names
 * with other arguments (glibc and musl: getservbyport_r, getservbyname_r and
 * getservent_r of six and four arguments), servdb's are reached only by their
 * underscore names: the plain names are neither declared here nor exported
 * by the libraries, and a program calling them gets the platform's.
 * Elsewhere the plain names are servdb's too, each a weak alias.
 */
#if defined(__linux__) || defined(__GLIBC__)
#define _SERVDB_PLATFORM_NAMES 1
#else
#define _SERVDB_PLATFORM_NAMES 0
#endif

/* Bits of servent_state.flags. */
#define SERVENT_KEEPOPEN 1u /* caller: keep the source open after a lookup */
#define SERVENT_DB 2u       /* library: the open source is the keyed database */
#define SERVENT_TEXTFILE 4u /* library: the open source is the services text file */

/*
 * Limits on one entry, the same for both sources: an entry beyond any of
 * them is skipped, by a scan of the text file and by the database builder.
 */
#define SERVENT_NAME_MAX 255   /* bytes of a name, an alias or a protocol name */
#define SERVENT_ALIASES_MAX 32 /* aliases of one entry */
#define SERVENT_LINE_MAX 1024  /* bytes of a text line before its comment or newline */

/*
 * Largest encoded entry the database may hold: every entry within the
 * limits above fits in it.
 */
#define SERVENT_VALUE_MAX 2048
/*
 * The longest port key: 0x00, the protocol name's length, the port's two
 * bytes and the protocol name.  A name key, which holds a name as well, may
 * reach 3 + 2 * SERVENT_NAME_MAX bytes.
 */
#define SERVENT_KEY_MAX (4 + SERVENT_NAME_MAX)

/* An open keyed services database, the library's. */
struct cdbr;

/* The caller's record of the services source, carried from call to call. */
struct servent_state {
    const char *db_path;   /* keyed database to use; null: see file_path */
    const char *file_path; /* text file to use; null: see db_path */
    /*
     * With both paths null the configured defaults are used, database first.
     * With one set, only that source is tried; with both, the database first.
     */
    struct cdbr *db; /* the open keyed database while SERVENT_DB is set */

    /*
     * The library's record of the open source: 32768 bytes whose layout is
     * the library's alone and may change from one release to the next.
     * Zero in a new state, and left to the library after that.  The record
     * takes about 25 KB (the text file's 16 KiB buffer, the database's table
     * of tables and record buffer); the rest is room for it to grow in a
     * release without changing the size of the state, which would change
     * the ABI (the SONAME's number).
     */
    union {
        unsigned char _bytes[32768];
        uint64_t _align;
        void *_align_pointer;
    } _private;

    uint32_t flags; /* SERVENT_ bits */
};

/*
 * Finds the entry for `port` (network byte order) and, unless `proto` is
 * null, protocol `proto`.  Fills `entry`, whose strings live in `state` until
 * the next call with it, and returns it; null when there is none, leaving
 * errno as it was, or when no lookup could be made (no source could be
 * opened, or the services file could not be read), with errno set to why.
 * _getservbyport_r always names this routine; getservbyport_r is a weak
 * alias of it where the platform has no routine of that name (see above).
 */
SERVDB_API struct servent *_getservbyport_r(int port, const char *proto, struct servent *entry,
                                            struct servent_state *state) SERVDB_NOEXCEPT;

/*
 * Finds the first entry, in the order of the services file, whose official
 * name or an alias is `name` and, unless `proto` is null, whose protocol is
 * `proto`.  Same sources, state and results as getservbyport_r.
 */
SERVDB_API struct servent *_getservbyname_r(const char *name, const char *proto,
                                            struct servent *entry,
                                            struct servent_state *state) SERVDB_NOEXCEPT;

/*
 * Enumeration: _setservent_r opens the source and starts over at its first
 * entry; `stayopen` becomes the SERVENT_KEEPOPEN bit, so non-zero keeps the
 * source open for the lookups and the enumeration that follow, until
 * _endservent_r.  Each _getservent_r call then returns the next entry in
 * file order, repeats included, and null after the last (which releases a
 * source not kept open; the call after it starts over).  The first
 * _getservent_r of a state opens the source itself.  A lookup with the state
 * ends an enumeration.  _setservent_r returns 0 when a source is open,
 * errno as it was, and -1 with errno set to why otherwise.
 */
SERVDB_API int _setservent_r(int stayopen, struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API struct servent *_getservent_r(struct servent *entry,
                                         struct servent_state *state) SERVDB_NOEXCEPT;

/* Releases a source kept open with SERVENT_KEEPOPEN.  Safe on any state. */
SERVDB_API void _endservent_r(struct servent_state *state) SERVDB_NOEXCEPT;

/*
 * The version of the library itself, "MAJOR.MINOR.PATCH": SERVDB_VERSION of
 * the header it was built with.  A static string.
 */
SERVDB_API const char *servdb_version(void) SERVDB_NOEXCEPT;

#if !_SERVDB_PLATFORM_NAMES
SERVDB_API struct servent *getservbyport_r(int port, const char *proto, struct servent *entry,
                                           struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API struct servent *getservbyname_r(const char *name, const char *proto,
                                           struct servent *entry,
                                           struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API int setservent_r(int stayopen, struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API struct servent *getservent_r(struct servent *entry,
                                        struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API void endservent_r(struct servent_state *state) SERVDB_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif
