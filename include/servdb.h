/* SPDX-License-Identifier: MIT */
/*
 * servdb: lookup of network services by port and by name, and enumeration.
 *
 * _getservbyport_r() and _getservbyname_r() answer from the keyed services
 * database when it can be opened, and from the services text file otherwise;
 * _getservent_r() lists the same source in file order.  All state lives in
 * the caller's `struct servent_state`; a zero-initialised one uses the
 * default sources.  Members whose names begin with an underscore belong to
 * the library.
 */
#ifndef SERVDB_H
#define SERVDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

/*
 * The text source's read buffer, in the state: it must hold a line of
 * SERVENT_LINE_MAX bytes whole, and at 16 KiB one read takes in the whole
 * of a system's /etc/services (13 KiB on Debian).
 */
#define _SERVENT_BUFSIZE 16384
/* The longest path of a database's source file: PATH_MAX less its NUL. */
#define _SERVDB_SOURCE_PATH_MAX 4095
/* The table of tables: 256 hash tables, a position and a slot count each. */
#define _CDBR_HEADSIZE (256 * 8)
/*
 * The database's marker record, its first, at most: the record's header (8
 * bytes), its key 0x03 "servdb" (7), the fixed part of its value (78) and
 * the source's path.  Read with the table of tables.  The reader checks
 * these against the format's own definition.
 */
#define _SERVDB_MARKER_RECORD_MAX (8 + 7 + 78 + _SERVDB_SOURCE_PATH_MAX)
#define _CDBR_HEADREAD (_CDBR_HEADSIZE + _SERVDB_MARKER_RECORD_MAX)
/* A record of the longest key (a name key) and the largest value. */
#define _CDBR_RECSIZE (8 + 3 + 2 * SERVENT_NAME_MAX + SERVENT_VALUE_MAX)

/* An open keyed services database.  Private to the library. */
struct cdbr {
    int _fd;
    uint32_t _size; /* bytes in the file */
    /*
     * Opened for many lookups: a private, anonymous reservation of the
     * file's size, into which each page of the file is read the first time
     * a lookup touches it, and the state of each page.  Null otherwise, or
     * when the reservation could not be made.
     */
    unsigned char *_map;
    uint32_t *_pages;
    uint32_t _kept;                      /* opened for many lookups */
    uint32_t _headlen;                   /* bytes of _head read from the file */
    uint64_t _seed;                      /* of the hash, from the marker */
    unsigned char _head[_CDBR_HEADREAD]; /* the table of tables and the marker */
    unsigned char _rec[_CDBR_RECSIZE];   /* the record last read outside _map */
    /*
     * The file whose table of tables _head still holds, checked, after a
     * close: opening the same unchanged file again (same device, inode, size
     * and change times) reads and checks it no more.  _known is 0 when _head
     * holds none.
     */
    uint32_t _known;
    uint64_t _dev, _ino;
    int64_t _mtime, _mtime_ns, _ctime, _ctime_ns;
};

/* The caller's record of the services source, carried from call to call. */
struct servent_state {
    const char *db_path;   /* keyed database to use; null: see file_path */
    const char *file_path; /* text file to use; null: see db_path */
    /*
     * With both paths null the configured defaults are used, database first.
     * With one set, only that source is tried; with both, the database first.
     */
    struct cdbr *db; /* the open keyed database while SERVENT_DB is set */

    uint32_t _next;   /* the next entry of an enumeration, plus one; 0: none under way */
    int _db_error;    /* why the database was not used at the last open; 0 when it was */
    int64_t _checked; /* when a kept-open database's source was last checked (ns) */

    struct cdbr _cdbr;
    int _fd;              /* the open text file while SERVENT_TEXTFILE is set */
    int _error;           /* errno of the last failed open or read of the text file */
    uint32_t _pos, _end;  /* unread bytes of _buf */
    uint32_t _line, _len; /* the current line in _buf */
    uint32_t _lineno;     /* lines read since the text file was opened or rewound */
    uint32_t _skip;       /* the rest of the current line is still to be passed over */
    uint32_t _eof;        /* the text file has no more bytes */
    uint64_t _offset;     /* where the next read of the text file starts */
    uint64_t _limit;      /* the bytes a stream may give; 0: a regular file, read at _offset */
    uint64_t _dev, _ino;  /* the open text file, to notice when its path names another */
    char *_aliases[SERVENT_ALIASES_MAX + 1];
    char _buf[_SERVENT_BUFSIZE];

    uint32_t flags; /* SERVENT_ bits */
};

/*
 * Finds the entry for `port` (network byte order) and, unless `proto` is
 * null, protocol `proto`.  Fills `entry`, whose strings live in `state` until
 * the next call with it, and returns it; null when there is none.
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
 * ends an enumeration.  _setservent_r returns 0 when a source is open, -1
 * otherwise.
 */
SERVDB_API int _setservent_r(int stayopen, struct servent_state *state) SERVDB_NOEXCEPT;
SERVDB_API struct servent *_getservent_r(struct servent *entry,
                                         struct servent_state *state) SERVDB_NOEXCEPT;

/* Releases a source kept open with SERVENT_KEEPOPEN.  Safe on any state. */
SERVDB_API void _endservent_r(struct servent_state *state) SERVDB_NOEXCEPT;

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
