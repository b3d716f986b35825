// SPDX-License-Identifier: MIT
// Lookups through the library, as any program makes them: one state carried
// from lookup to lookup and released at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netdb/db/paths.h"
#include "servdb.h"

namespace servdb::cmd {

// The help of the options that choose the sources.
#define SOURCES_HELP                                                                               \
    "With neither option, the database is used, or the file when the database\n"                   \
    "cannot be opened or was built from another version of the file:\n"                            \
    "  DB   " SERVDB_DB_PATH "\n"                                                                  \
    "  FILE " SERVDB_FILE_PATH "\n"                                                                \
    "\n"                                                                                           \
    "      --db DB      use the keyed database DB\n"                                               \
    "      --file FILE  use the services file FILE; with --db too, only when DB\n"                 \
    "                   cannot be opened; '-' is standard input\n"                                 \
    "  -h, --help       show this help\n"

#define LOOKUP_EXIT_HELP                                                                           \
    "Exit status: 0 when every entry was found, 2 when one or more were not,\n"                    \
    "1 on a usage error, when a source could not be read, or when the database\n"                  \
    "is damaged.\n"

// The sources named on the command line; null for one not named.  "-" is
// standard input.
struct source_names {
    const char *db = nullptr;
    const char *file = nullptr;
};

// Reads the arguments of a command that looks services up: -h, --help,
// --db DB, --file FILE (unless `file_allowed` is false) and operands.
// Returns -1 when they are good, else the exit status.
int parse_lookup_arguments(int argc, char **argv, const char *help, bool file_allowed,
                           source_names &sources, std::vector<const char *> &operands);

// The same for a command that takes no operands: one is a usage error.
int parse_source_arguments(int argc, char **argv, const char *help, bool file_allowed,
                           source_names &sources);

// The format version of the servdb database at `path`, of any version; 0
// for a file of another kind, or none.
uint32_t database_version(const char *path);

// Whether `path` names something that is neither a regular file nor a
// directory (a pipe, a device, a socket), which no database is read from.
bool special_file(const char *path);

// Says that the database at `path` is of format `version`, which this
// servdb does not read, and that `rebuild` rebuilds it.
void tell_other_format(const char *path, uint32_t version, const std::string &rebuild);

// The lookups of a run, one object a run: it takes the run's one state.
class lookups {
  public:
    // Null paths: the sources that a zero-initialised state uses.  With
    // `keep_open` the source is opened once and kept for every lookup, so
    // that all are made in one source; without, a lookup opens it and
    // closes it again, which suits a run of one: kept open, the database is
    // copied whole and every value checked, four times the cost of the rest
    // of such a run.
    lookups(const char *db_path, const char *file_path, bool keep_open);
    ~lookups() { _endservent_r(&state_); }
    lookups(const lookups &) = delete;
    lookups &operator=(const lookups &) = delete;

    // The entry for `port` (0 to 65535) and `proto` (null: any), or null.
    const servent *find(unsigned port, const char *proto);

    // The first entry named or aliased `name` with `proto` (null: any), or null.
    const servent *find_name(const char *name, const char *proto);

    // The source's entries in file order: start(), then next() until null.
    void start();
    const servent *next();

    // After a call that gave no entry: whether the source could be read, so
    // that no entry means none there (after next(): a listing read to its
    // end), not a damaged database.  When it could not, says why on stderr,
    // for each source tried.
    bool answered() const;

  private:
    void open_for_lookup();
    const servent *note(const servent *entry);
    void report_damage(const char *path) const;
    void report_database(const char *path) const;
    void report_file(const char *path) const;

    source_names sources_;
    servent_state &state_;
    uint32_t opened_ = 0; // the SERVENT_DB or SERVENT_TEXTFILE bit of the last open
    uint32_t listed_ = 0; // the entries next() has given
    bool listing_ = false;
    int failed_ = 0; // the errno of the last call that gave no entry: EBADMSG for damage
    servent entry_{};
};

} // namespace servdb::cmd
