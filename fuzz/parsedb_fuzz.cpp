// SPDX-License-Identifier: MIT
// The decoder of database values on arbitrary bytes.  A value it accepts is
// exactly what the encoder writes for the entry it decoded to, so nothing
// damaged or ambiguous gets through.  Random bytes almost never carry a right
// checksum, so each input is also tried with its last four bytes replaced by
// the checksum of the rest, which lets the fuzzer reach the layout checks.
#include <cstring>
#include <string>

#include "netdb/db/value.h"
#include "netdb/source_db.h"
#include "scratch.h"
#include "support/lookup.h"

namespace servdb::fuzz {
namespace {

void check_decode(servent_state &state, const unsigned char *value, size_t size) {
    servent entry{};
    if (!_servent_parsedb(&state, &entry, value, uint32_t(size))) return;
    if (size > SERVENT_VALUE_MAX) broken("a value over SERVENT_VALUE_MAX was decoded");
    unsigned char again[SERVENT_VALUE_MAX];
    uint32_t length = encode_servent(entry, again);
    if (length != size || std::memcmp(again, value, size) != 0)
        broken("decoded " + test::entry_line(&entry) + ", which encodes otherwise");
}

} // namespace
} // namespace servdb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace servdb::fuzz;
    static servent_state state; // large: kept off the stack
    check_decode(state, data, size);
    if (size < 4 || size > SERVENT_VALUE_MAX) return 0;
    unsigned char value[SERVENT_VALUE_MAX];
    std::memcpy(value, data, size);
    uint32_t sum = servdb::servent_checksum(value, uint32_t(size - 4));
    for (int i = 0; i < 4; ++i) value[size - 4 + i] = static_cast<unsigned char>(sum >> (8 * i));
    check_decode(state, value, size);
    return 0;
}
