/* SPDX-License-Identifier: MIT */
/* <netdb.h> before <servdb.h>, in C: the platform's routines and servdb's
 * underscore routines side by side. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* the six-argument routines of <netdb.h>, and dladdr */
#endif
#include <netdb.h>

#include "servdb.h"

#include "beside_netdb.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: netdb_first SERVICES-FILE\n");
        return 2;
    }
    return platform_routines_run() & servdb_routines_answer(argv[1]) & version_told() ? 0 : 1;
}
