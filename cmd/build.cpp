// SPDX-License-Identifier: MIT
// servdb build: compiles a services file into the keyed database.  The file
// is read through the library's own text source and parser, so every entry
// that a scan of the file would find is stored, and nothing else.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "compile.h"
#include "format.h"
#include "message.h"
#include "netdb/compile/build.h"
#include "netdb/db/identity.h"
#include "netdb/db/paths.h"
#include "options.h"
#include "replace.h"

namespace servdb::cmd {

const char build_help[] =
    "Usage: servdb build [-o DB] [--source SOURCE] [--strict] [--allow-empty]\n"
    "                    [--force] [-q] [FILE]\n"
    "Compile the services file FILE into the keyed services database DB.\n"
    "FILE may be a pipe; '-' is standard input; the default FILE must be a\n"
    "regular file.  By default:\n"
    "  FILE " SERVDB_FILE_PATH "\n"
    "  DB   " SERVDB_DB_PATH "\n"
    "\n"
    "Lines that a lookup in FILE would pass over are reported as warnings and\n"
    "left out, saying whether the C library passes over them too; an entry that\n"
    "repeats the port and protocol of an earlier one is reported and kept, found\n"
    "by name; so are lines that the C library reads otherwise (a port with a\n"
    "leading zero; a vertical tab, form feed or carriage return inside the entry;\n"
    "an indented last line without a newline).  The old database is replaced\n"
    "only once the new one is complete, and never by one without entries; a file\n"
    "at DB that is not a services database is left as it is.\n"
    "\n"
    "  -o, --output DB    write the database to DB; without it, the directory of\n"
    "                     the default database is created when missing\n"
    "      --source SOURCE\n"
    "                     record the services file SOURCE, as it is now, as what\n"
    "                     DB stands for, in place of FILE (a pipe or standard\n"
    "                     input, which cannot be checked later); the default\n"
    "                     database is built only from a file that can be\n"
    "                     checked\n"
    "      --strict       fail, writing nothing, when a line would make the\n"
    "                     database answer otherwise than the C library's own\n"
    "                     reading of FILE; an entry repeating a port and protocol\n"
    "                     is no such line\n"
    "      --allow-empty  write the database even when FILE has no entries\n"
    "      --force        replace DB even when it is a file but not a services\n"
    "                     database\n"
    "  -q, --quiet        print neither warnings nor the summary\n"
    "  -h, --help         show this help\n"
    "\n"
    "With SOURCE_DATE_EPOCH set, the database records that time as its build time\n"
    "and its keys are placed by a seed derived from its entries: the same input\n"
    "gives the same bytes.\n";

namespace {

struct build_settings {
    services_input in;
    const char *output = nullptr; // null: the default database
    const char *source = nullptr; // null: the input
    bool strict = false;
    bool allow_empty = false;
    bool force = false;
    bool quiet = false;
};

enum { output, source_option, strict, allow_empty, force, quiet_option };
constexpr option_spec build_options[] = {{"output", 'o', true}, {"source", 0, true},
                                         {"strict", 0, false},  {"allow-empty", 0, false},
                                         {"force", 0, false},   {"quiet", 'q', false}};

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, build_settings &options) {
    arguments args(argc, argv, build_options, build_help);
    for (int option; (option = args.next()) >= 0;) {
        if (option == output) options.output = args.value();
        if (option == source_option) options.source = args.value();
        if (option == strict) options.strict = true;
        if (option == allow_empty) options.allow_empty = true;
        if (option == force) options.force = true;
        if (option == quiet_option) options.quiet = true;
    }
    if (args.status() >= 0) return args.status();
    // '-' is standard output where a command writes, and a database, renamed
    // into place, cannot go there: a file named '-' is surely not meant.
    if (options.output && std::strcmp(options.output, "-") == 0)
        return usage_error("build: a database cannot be written to standard output; name a "
                           "file with -o (./- for one named '-')");
    return take_services_input(args.operands(), "build", options.in);
}

// What a build leaves behind when it refuses to replace the database.
const char *what_is_left(const file_replacement &replacement) {
    struct stat st;
    return replacement.stat_target(st) ? "left as it was" : "not written";
}

// Says once, even with --quiet, why --strict wrote nothing and what to do.
void refuse_differences(const build_settings &options, const services_compiler &compiler,
                        const char *output, const file_replacement &replacement) {
    std::string again =
        build_command(output, options.in.path).insert(std::strlen("servdb build"), " --strict");
    complain("%s; %s %s (--strict).  Mend the file and build again ('%s' names every such line)",
             first_refused_line(options.in.shown, compiler).c_str(), output,
             what_is_left(replacement), again.c_str());
}

// Whether `file` names the regular file on `fd`, as it is now, in `identity`
// (a pipe or a device: none); told when it cannot be told.
bool identify(int fd, const char *file, const char *shown, db_source &identity) {
    if (source_identity(fd, file, identity)) return true;
    complain("%s: cannot record where the database comes from: %s", shown, std::strerror(errno));
    return false;
}

// The services file the database stands for, taken before the input is
// read, so that a change made while it is read makes the database stale:
// --source, else the input.  Standard input has no name to check the file
// by later, nor has a pipe.  A database that records none is never taken
// for fresh, so the default database, which lookups take only while fresh,
// is not built from one.
bool record_source(const build_settings &options, const text_cursor &input, db_source &identity) {
    if (options.source) {
        int fd = open(options.source, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            complain("%s: %s", options.source, std::strerror(errno));
            return false;
        }
        bool known = identify(fd, options.source, options.source, identity);
        close(fd);
        if (!known) return false;
        // Named to be recorded, it must be a file that can be checked later:
        // else the database would silently record none.
        if (identity.path_len == 0) {
            complain("%s: is not a regular file that can be checked later, so cannot be "
                     "recorded as the services file the database stands for; name that "
                     "file with --source",
                     options.source);
            return false;
        }
    } else if (std::strcmp(options.in.path, "-") != 0 &&
               !identify(text_fd(input), options.in.path, options.in.shown, identity)) {
        return false;
    }
    bool default_database = !options.output || std::strcmp(options.output, SERVDB_DB_PATH) == 0;
    if (identity.path_len != 0 || !default_database) return true;
    complain("%s: is not a file that " SERVDB_DB_PATH " can be checked against later, and "
             "lookups would never use it; give --source FILE to name the services file it "
             "stands for",
             options.source ? options.source : options.in.shown);
    return false;
}

int write_database(const build_settings &options, const char *output, file_replacement &replacement,
                   text_cursor &source) {
    db_source identity{};
    if (!record_source(options, source, identity)) return exit_failure;
    uint64_t seed;
    if (!random_seed(seed)) {
        complain("cannot choose the database's hash seed: %s", std::strerror(errno));
        return exit_failure;
    }
    std::optional<int64_t> built;
    if (!reproducible_time(built)) return exit_failure;
    if (!replacement.create(options.force)) return exit_failure;
    services_compiler compiler(
        replacement.fd(), identity,
        [&](uint32_t line, const std::string &why) {
            warn_line(options.in.shown, line, why.c_str());
        },
        seed);
    if (built) compiler.reproduce(*built);
    if (!compile_input(options.in.shown, source, compiler)) return exit_failure;
    if (!compiler.finish()) {
        complain("%s: cannot write: %s", output, describe_write_error(compiler.error()));
        return exit_failure;
    }
    finish_warnings(options.in.shown);
    if (options.strict && compiler.differences() > 0) {
        refuse_differences(options, compiler, output, replacement);
        return exit_failure;
    }
    if (compiler.stored() == 0 && !options.allow_empty) {
        complain("%s: no entries; %s %s.  Name a services file, or give --allow-empty to "
                 "write a database without entries",
                 options.in.shown, output, what_is_left(replacement));
        return exit_failure;
    }
    if (!replacement.commit()) return exit_failure;
    if (!options.quiet)
        complain("%s stored, %s skipped, %s", count(compiler.stored(), "entry", "entries").c_str(),
                 count(compiler.skipped(), "line", "lines").c_str(), output);
    return 0;
}

// Whether the open input is the file at `output`: the operands mixed up, or
// two names of one file.  Writing would destroy the input.
bool same_file(const text_cursor &source, const file_replacement &output) {
    struct stat in, out;
    return fstat(text_fd(source), &in) == 0 && output.stat_target(out) &&
           servdb::same_file(servdb::file_id_of(in), servdb::file_id_of(out));
}

// Creates the missing directories above the default database, each with
// mode 0755 whatever the umask: every reader must reach the database.
bool make_default_directory() {
    std::filesystem::path directory = std::filesystem::path(SERVDB_DB_PATH).parent_path();
    std::filesystem::path made;
    for (const auto &part : directory) {
        made /= part;
        if (mkdir(made.c_str(), 0755) == 0) {
            chmod(made.c_str(), 0755);
        } else if (errno != EEXIST) {
            complain("%s: cannot create the directory %s: %s", SERVDB_DB_PATH, made.c_str(),
                     std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int run_build(int argc, char **argv) {
    build_settings options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;
    set_quiet(options.quiet);
    const char *output = options.output ? options.output : SERVDB_DB_PATH;
    // The target's directory is held before the input is opened, which may
    // wait (a FIFO) for as long as its writer likes.
    file_replacement replacement(output);
    if (!(options.output || make_default_directory()) || !replacement.hold_directory())
        return exit_failure;

    auto source = std::make_unique<text_cursor>();
    int input = open_services_input(options.in.path, options.in.shown, options.in.named);
    if (input < 0) return exit_failure;
    open_input(*source, input);
    int status = exit_failure;
    if (same_file(*source, replacement))
        complain("%s: is the database to write, %s; name the services file to read, or the "
                 "database with -o",
                 options.in.shown, output);
    else
        status = write_database(options, output, replacement, *source);
    close_input(*source);
    return status;
}

} // namespace servdb::cmd
