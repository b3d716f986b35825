/* SPDX-License-Identifier: MIT */
// A program that defines no getservbyport_r of its own: the name reaches the
// library's routine, as _getservbyport_r does.
#include "lookup.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SERVICES-FILE\n", argv[0]);
        return 2;
    }
    int ok = finds_http(getservbyport_r, "getservbyport_r", argv[1]);
    ok &= finds_http(_getservbyport_r, "_getservbyport_r", argv[1]);
    return ok ? 0 : 1;
}
