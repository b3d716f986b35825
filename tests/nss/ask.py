# SPDX-License-Identifier: MIT
"""Every query a program makes through Python's socket module, for each
entry of a `getent services` listing read from standard input: the port
with and without its protocol, and each name and alias with and without
it, through getservbyport, getservbyname and getaddrinfo."""
import socket
import sys

SOCKTYPES = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}


def answer(call, *args):
    try:
        return repr(call(*args))
    except OSError as e:
        return "error: " + str(e)


def addresses(service, proto):
    def call():
        infos = socket.getaddrinfo(None, service, socket.AF_INET, SOCKTYPES[proto],
                                   0, socket.AI_PASSIVE)
        return sorted((sockaddr, p) for _, _, p, _, sockaddr in infos)
    return answer(call)


for line in sys.stdin:
    name, port_proto, *aliases = line.split()
    port, proto = port_proto.split("/")
    print(port_proto, answer(socket.getservbyport, int(port), proto),
          answer(socket.getservbyport, int(port)))
    for n in [name] + aliases:
        print(n, proto, answer(socket.getservbyname, n, proto), answer(socket.getservbyname, n))
        if proto in SOCKTYPES:
            print(n, proto, "getaddrinfo", addresses(n, proto))
for miss in ["no-such-service", "SSH"]:
    print(miss, answer(socket.getservbyname, miss), addresses(miss, "tcp"))
print("65000/tcp", answer(socket.getservbyport, 65000, "tcp"))
