/* SPDX-License-Identifier: MIT */
/*
 * servdb-bench-tool-loop: the loop of a tool that names the services on a
 * range of ports, as a port scanner's report does: setservent(1), then
 * getservbyport(port, "tcp") for ports 8000 to 15999, then endservent().
 * Prints how many ports have a service, so that runs with different
 * services lines can be checked to agree.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>

int main(void) {
    unsigned long named = 0;
    setservent(1);
    for (unsigned port = 8000; port <= 15999; ++port)
        named += getservbyport(htons((unsigned short)port), "tcp") != NULL;
    endservent();
    printf("%lu\n", named);
    return 0;
}
