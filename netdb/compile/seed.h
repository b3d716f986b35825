// SPDX-License-Identifier: MIT
// The seed of a reproducible build: a keyed hash (SipHash-2-4) of every
// entry's value in file order, so that the same entries give the same seed
// and so the same database, while any entry added or changed gives a seed
// that nothing about the others foretells.  docs/format.md says what it
// costs against a seed drawn at random.
#pragma once

#include <stdint.h>

namespace servdb {

class entry_digest {
  public:
    // The key of the seeds the format derives: the 16 bytes "servdb: the
    // seed".  It is public, as every key of a free program is; what keeps a
    // file from choosing its seed is that every one of its entries goes in.
    static constexpr uint64_t format_key[2] = {0x203a626476726573u, 0x6465657320656874u};

    explicit entry_digest(const uint64_t (&key)[2] = format_key);

    // Takes `length` more bytes of the message.
    void add(const unsigned char *bytes, uint32_t length);

    // The hash of every byte added so far.
    uint64_t value() const;

  private:
    void compress(uint64_t block);

    uint64_t v_[4];
    uint64_t pending_ = 0; // the bytes of an unfinished block, least significant first
    uint64_t length_ = 0;  // bytes added
};

} // namespace servdb
