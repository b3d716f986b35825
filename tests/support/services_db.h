// SPDX-License-Identifier: MIT
// Fixture databases for tests: a services text file compiled by the
// builder's own compiler, as `servdb build` compiles it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "netdb/compile/build.h"
#include "netdb/text/cursor.h"
#include "support/files.h"

namespace servdb::test {

// A seed from random_seed(), as every build takes one.
inline uint64_t build_seed() {
    uint64_t seed;
    if (!random_seed(seed)) throw std::runtime_error("no random seed");
    return seed;
}

// Compiles the text file at `text_path` into a database at `db_path`, its
// keys placed with `seed`; `size_limit` bounds the database as the writer
// checks it; with `built_sec`, the build is reproducible (services_compiler::
// reproduce).  The database records the file as its source, or no source
// with `sourceless` (as when built from a pipe).  Returns the compiler's
// error (0 when the database was written).
inline int write_services_db(const std::string &text_path, const std::string &db_path,
                             uint64_t size_limit = db_size_max, uint64_t seed = build_seed(),
                             std::optional<int64_t> built_sec = std::nullopt,
                             bool sourceless = false) {
    auto text = std::make_unique<text_cursor>();
    if (!open_text_file(*text, text_path.c_str()))
        throw std::runtime_error("cannot open " + text_path);
    db_source source{};
    if (!sourceless && !source_identity(text_fd(*text), text_path.c_str(), source))
        throw std::runtime_error("cannot identify " + text_path);
    int fd = open(db_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + db_path);
    services_compiler compiler(
        fd, source, [](uint32_t, const std::string &) {}, seed, size_limit);
    if (built_sec) compiler.reproduce(*built_sec);
    bool read = compile_lines(*text, compiler);
    bool written = compiler.finish();
    close_text(*text);
    close(fd);
    if (!read) throw std::runtime_error("cannot read " + text_path);
    return written ? 0 : compiler.error();
}

// Writes `lines` as the services file `text_path` and compiles that into a
// database at `db_path`; returns the compiler's error, as above.
inline int write_services(const std::string &text_path, const std::string &lines,
                          const std::string &db_path) {
    write_file(text_path, lines);
    return write_services_db(text_path, db_path);
}

} // namespace servdb::test
