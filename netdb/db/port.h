// SPDX-License-Identifier: MIT
// A port as servent holds it (s_port: the number's two bytes high first, in
// network byte order) and as a number: the one writing of the conversion,
// for the keys of the format, the text layer's parser, the builder and the
// command.
#pragma once

#include <stdint.h>
#include <string.h>

namespace servdb {

// The port number that `wire` (network byte order, as in s_port) carries.
inline unsigned host_port(int wire) {
    uint16_t bits = static_cast<uint16_t>(wire);
    unsigned char bytes[2];
    memcpy(bytes, &bits, sizeof bytes);
    return static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
}

// `number` (0 to 65535) in network byte order, as s_port holds it.
inline int wire_port(unsigned number) {
    unsigned char bytes[2] = {static_cast<unsigned char>(number >> 8),
                              static_cast<unsigned char>(number)};
    uint16_t bits;
    memcpy(&bits, bytes, sizeof bits);
    return bits;
}

} // namespace servdb
