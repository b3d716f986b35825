// SPDX-License-Identifier: MIT
// The four ways a test reads a services source: the text file or the keyed
// database, each opened per lookup or kept open; and lookups by name and
// enumerations in the form of support/lookup.h.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "servdb.h"
#include "support/lookup.h"

namespace servdb::test {

enum class source { text, text_kept_open, db, db_kept_open };

inline constexpr source text_sources[] = {source::text, source::text_kept_open};
inline constexpr source every_source[] = {source::text, source::text_kept_open, source::db,
                                          source::db_kept_open};

inline std::string source_name(const ::testing::TestParamInfo<source> &info) {
    static const char *const names[] = {"text", "text_kept_open", "db", "db_kept_open"};
    return names[static_cast<int>(info.param)];
}

// Points `state` at `db` or `text` alone, kept open or not.  The paths must
// outlive the state.
inline void use(servent_state &state, source s, const std::string &db, const std::string &text) {
    bool keyed = s == source::db || s == source::db_kept_open;
    state.db_path = keyed ? db.c_str() : nullptr;
    state.file_path = keyed ? nullptr : text.c_str();
    state.flags = s == source::text_kept_open || s == source::db_kept_open ? SERVENT_KEEPOPEN : 0;
}

inline std::string lookup_name(servent_state &state, const char *name, const char *proto) {
    servent entry{};
    return entry_line(_getservbyname_r(name, proto, &entry, &state));
}

// Every entry _getservent_r gives until its first null.
inline std::vector<std::string> enumerate(servent_state &state) {
    std::vector<std::string> entries;
    servent entry{};
    while (const servent *e = _getservent_r(&entry, &state)) entries.push_back(entry_line(e));
    return entries;
}

} // namespace servdb::test
