/* SPDX-License-Identifier: MIT */
// Compiles a services text file into a database for the C program's test.

#include <cstdio>

#include "support/services_db.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixture_db SERVICES DB\n");
        return 1;
    }
    servdb::test::write_services_db(argv[1], argv[2]);
    return 0;
}
