/* SPDX-License-Identifier: MIT */
/*
 * servdb-bench-peer SERVICES QUERIES SECONDS: times the C library's own
 * lookups on the services file SERVICES, the same code built against glibc
 * and, statically, against musl.
 *
 * The C library reads /etc/services only, so unless SERVICES is that file
 * the driver enters a private mount namespace and binds SERVICES over
 * /etc/services there (exit 3 when it cannot).  glibc is told to answer from
 * the file alone (services: files), whatever the host's nsswitch.conf says.
 *
 * QUERIES holds one query a line: "p PORT PROTO" or "n NAME PROTO", PROTO
 * "-" for any protocol.  The queries run in turn, round and round, for at
 * least SECONDS (and for one lookup at least); the driver prints "LOOKUPS
 * NANOSECONDS HITS".
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <time.h>
#ifdef __GLIBC__
#include <nss.h>
#endif

enum { query_max = 1 << 16 };

struct query {
    int by_name;
    int port; /* network byte order */
    char name[256];
    char proto[256]; /* empty: any protocol */
};

static struct query queries[query_max];
static char buf[65536];

static int show_as_etc_services(const char *path) {
    if (strcmp(path, "/etc/services") == 0) return 0;
    if (unshare(CLONE_NEWNS) != 0) return -1;
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) return -1;
    return mount(path, "/etc/services", NULL, MS_BIND, NULL);
}

static size_t read_queries(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == NULL) return 0;
    size_t n = 0;
    char kind, key[256], proto[256];
    while (n < query_max && fscanf(f, " %c %255s %255s", &kind, key, proto) == 3) {
        struct query *q = &queries[n++];
        q->by_name = kind == 'n';
        if (q->by_name)
            strcpy(q->name, key);
        else
            q->port = htons((unsigned short)atoi(key));
        strcpy(q->proto, strcmp(proto, "-") == 0 ? "" : proto);
    }
    fclose(f);
    return n;
}

static int lookup(const struct query *q) {
    struct servent entry, *result = NULL;
    const char *proto = q->proto[0] != '\0' ? q->proto : NULL;
    if (q->by_name)
        getservbyname_r(q->name, proto, &entry, buf, sizeof buf, &result);
    else
        getservbyport_r(q->port, proto, &entry, buf, sizeof buf, &result);
    return result != NULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: servdb-bench-peer SERVICES QUERIES SECONDS\n");
        return 1;
    }
    if (show_as_etc_services(argv[1]) != 0) {
        perror("servdb-bench-peer: cannot show the file as /etc/services");
        return 3;
    }
#ifdef __GLIBC__
    __nss_configure_lookup("services", "files");
#endif
    size_t n = read_queries(argv[2]);
    if (n == 0) {
        fprintf(stderr, "servdb-bench-peer: %s: no queries\n", argv[2]);
        return 1;
    }
    double seconds = atof(argv[3]);
    unsigned long lookups = 0, hits = 0;
    double start = now(), elapsed;
    do {
        hits += (unsigned long)lookup(&queries[lookups++ % n]);
    } while ((elapsed = now() - start) < seconds);
    printf("%lu %.0f %lu\n", lookups, elapsed * 1e9, hits);
    return 0;
}
