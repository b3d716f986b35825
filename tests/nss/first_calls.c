/* SPDX-License-Identifier: MIT */
/*
 * nss_first_calls port|name KEY PROTO: the module's lookup of KEY, made
 * twice, each between two marks that strace sees (getppid, which nothing
 * else here calls), for first_calls_test.sh to count the system calls of a
 * process's first lookup and of the next.  Exits 0 when both answers are
 * SUCCESS, 2 when both are NOTFOUND, 1 otherwise.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <nss.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum nss_status _nss_servdb_getservbyport_r(int port, const char *proto, struct servent *result,
                                            char *buffer, size_t buflen, int *errnop);
enum nss_status _nss_servdb_getservbyname_r(const char *name, const char *proto,
                                            struct servent *result, char *buffer, size_t buflen,
                                            int *errnop);

static enum nss_status look_up(int by_port, const char *key, const char *proto) {
    static char buffer[4096];
    struct servent entry;
    int errnop = 0;
    if (by_port)
        return _nss_servdb_getservbyport_r(htons((uint16_t)atoi(key)), proto, &entry, buffer,
                                           sizeof buffer, &errnop);
    return _nss_servdb_getservbyname_r(key, proto, &entry, buffer, sizeof buffer, &errnop);
}

static void mark(void) {
    syscall(SYS_getppid);
}

int main(int argc, char **argv) {
    if (argc != 4) return 1;
    int by_port = strcmp(argv[1], "port") == 0;
    /* The process's allocator starts before the marks, as in any program
       that has used it before its first lookup. */
    void *volatile early = malloc(64);
    free(early);
    mark();
    enum nss_status first = look_up(by_port, argv[2], argv[3]);
    mark();
    enum nss_status next = look_up(by_port, argv[2], argv[3]);
    mark();
    if (first != next) return 1;
    return first == NSS_STATUS_SUCCESS ? 0 : first == NSS_STATUS_NOTFOUND ? 2 : 1;
}
