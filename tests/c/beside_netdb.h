/* SPDX-License-Identifier: MIT */
/* Checks shared by the programs that include <netdb.h> and <servdb.h>
 * together: each of the platform's routines of the names servdb's plain
 * names would have lives in the C library, not in libservdb or the program,
 * and runs; each of servdb's underscore routines answers from the services
 * file given.  Included after both headers, in the order the program chose. */
#ifndef SERVDB_TESTS_C_BESIDE_NETDB_H
#define SERVDB_TESTS_C_BESIDE_NETDB_H

#include <arpa/inet.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef void routine(void);

/* Whether the code of `function` belongs to the C library. */
static int in_libc(const char *name, routine *function) {
    Dl_info info;
    void *address;
    memcpy(&address, &function, sizeof address);
    if (dladdr(address, &info) == 0 || info.dli_fname == NULL ||
        strstr(info.dli_fname, "/libc.so") == NULL) {
        fprintf(stderr, "%s is in %s, not in the C library\n", name,
                info.dli_fname ? info.dli_fname : "(unknown)");
        return 0;
    }
    return 1;
}

/* The platform's routines, called as <netdb.h> declares them. */
static int platform_routines_run(void) {
    struct servent entry, *result = NULL;
    char buf[4096];
    int ok = in_libc("getservbyport_r", (routine *)&getservbyport_r) &
             in_libc("getservbyname_r", (routine *)&getservbyname_r) &
             in_libc("getservent_r", (routine *)&getservent_r);
    if (!ok) return 0;
    getservbyport_r(htons(80), "tcp", &entry, buf, sizeof buf, &result);
    if (result != NULL && result != &entry) ok = 0;
    getservbyname_r("http", "tcp", &entry, buf, sizeof buf, &result);
    if (result != NULL && result != &entry) ok = 0;
    setservent(0);
    while (getservent_r(&entry, buf, sizeof buf, &result) == 0 && result != NULL)
        if (result != &entry) ok = 0;
    endservent();
    if (!ok) fprintf(stderr, "a platform routine returned another record than the caller's\n");
    return ok;
}

/* The header's version macros work in #if and in strings, and the library
 * is the version of its header. */
#if !defined(SERVDB_VERSION_NUMBER) || SERVDB_VERSION_NUMBER < 0x000200
#error "servdb.h gives no version number, or one before 0.2.0"
#endif
static int version_told(void) {
    static const char text[] = "servdb " SERVDB_VERSION;
    if (strcmp(servdb_version(), text + strlen("servdb ")) != 0) {
        fprintf(stderr, "the library is servdb %s, its header %s\n", servdb_version(), text);
        return 0;
    }
    return 1;
}

/* servdb's routines, on the services file `path`. */
static int servdb_routines_answer(const char *path) {
    struct servent_state state;
    struct servent entry, *found;
    int entries = 0;
    memset(&state, 0, sizeof state);
    state.file_path = path;
    found = _getservbyport_r(htons(80), "tcp", &entry, &state);
    if (found == NULL || strcmp(found->s_name, "http") != 0) {
        fprintf(stderr, "_getservbyport_r did not find 80/tcp in %s\n", path);
        return 0;
    }
    found = _getservbyname_r("www-http", NULL, &entry, &state);
    if (found == NULL || found->s_port != htons(80) || strcmp(found->s_proto, "tcp") != 0) {
        fprintf(stderr, "_getservbyname_r did not find www-http in %s\n", path);
        return 0;
    }
    _setservent_r(1, &state);
    while (_getservent_r(&entry, &state) != NULL) ++entries;
    _endservent_r(&state);
    if (entries != 3) {
        fprintf(stderr, "_getservent_r gave %d entries of %s, not 3\n", entries, path);
        return 0;
    }
    return 1;
}

#endif
