/* SPDX-License-Identifier: MIT */
/*
 * servdb-bench-pcap FILE: writes a capture of eight packets, TCP and UDP to
 * well-known ports, for `tcpdump -r FILE`.  Without -n, tcpdump names the
 * ports of what it prints, and to do so lists every entry of the services
 * database before its first packet: a whole listing through the name
 * service, as a user's tool makes one.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The classic capture format (pcap-savefile(5)), little-endian, Ethernet. */
static void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v >> 8), p[1] = (unsigned char)v; /* network order */
}
static void put32le(FILE *out, uint32_t v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    fwrite(b, 1, sizeof b, out);
}
static void put16le(FILE *out, unsigned v) {
    unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
    fwrite(b, 1, sizeof b, out);
}

enum { ethernet = 14, ipv4 = 20, tcp = 20, udp = 8 };

/* One packet from 192.0.2.1, a high port, to 192.0.2.2 `port`. */
static void packet(FILE *out, uint32_t second, unsigned port, int is_tcp) {
    unsigned char frame[ethernet + ipv4 + tcp] = {0};
    size_t transport = is_tcp ? tcp : udp, length = ethernet + ipv4 + transport;
    unsigned char *ip = frame + ethernet, *l4 = ip + ipv4;
    memcpy(frame, "\x02\0\0\0\0\x02\x02\0\0\0\0\x01", 12);
    put16(frame + 12, 0x0800);
    ip[0] = 0x45;
    put16(ip + 2, (unsigned)(ipv4 + transport));
    ip[8] = 64;
    ip[9] = is_tcp ? 6 : 17;
    memcpy(ip + 12, "\xc0\0\x02\x01\xc0\0\x02\x02", 8);
    put16(l4, 40000 + port % 1000);
    put16(l4 + 2, port);
    if (is_tcp) {
        l4[12] = 0x50; /* a header of five words */
        l4[13] = 0x02; /* SYN */
        put16(l4 + 14, 1024);
    } else {
        put16(l4 + 4, udp);
    }
    put32le(out, second);
    put32le(out, 0);
    put32le(out, (uint32_t)length);
    put32le(out, (uint32_t)length);
    fwrite(frame, 1, length, out);
}

int main(int argc, char **argv) {
    static const struct {
        unsigned port;
        int is_tcp;
    } packets[8] = {{22, 1}, {80, 1}, {443, 1}, {25, 1}, {53, 0}, {123, 0}, {161, 0}, {514, 0}};
    if (argc != 2) {
        fputs("usage: servdb-bench-pcap FILE\n", stderr);
        return 1;
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    put32le(out, 0xa1b2c3d4); /* microsecond times */
    put16le(out, 2);
    put16le(out, 4);
    put32le(out, 0);     /* this zone */
    put32le(out, 0);     /* accuracy */
    put32le(out, 65535); /* snapshot length */
    put32le(out, 1);     /* Ethernet */
    for (unsigned i = 0; i < 8; ++i)
        packet(out, 1700000000u + i, packets[i].port, packets[i].is_tcp);
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
