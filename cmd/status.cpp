// SPDX-License-Identifier: MIT
// servdb status: what the database is, what it was built from and when, and
// whether it still answers as its services file would.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "commands.h"
#include "format.h"
#include "lookup.h"
#include "message.h"
#include "netdb/db/format.h"
#include "netdb/db/freshness.h"
#include "netdb/db/paths.h"
#include "netdb/db/reader.h"

namespace servdb::cmd {

const char status_help[] =
    "Usage: servdb status [--db DB]\n"
    "Tell what the keyed services database DB is (default\n" SERVDB_DB_PATH
    "): its format, its entries, the services\n"
    "file it was built from and when, and one of:\n"
    "  fresh                    the file is as it was when the database was built\n"
    "  stale (FILE changed at TIME)\n"
    "                           the file has changed since: lookups with the\n"
    "                           default sources answer from the file\n"
    "  missing                  there is no database\n"
    "  not a services database  the file is something else\n"
    "  unchecked                it was built from standard input or a pipe, which\n"
    "                           cannot be checked: lookups with the default\n"
    "                           sources answer from the file\n"
    "\n"
    "      --db DB  tell of the database DB\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 fresh, 1 usage error or DB cannot be read, 2 stale,\n"
    "3 missing, 4 not a services database, 5 unchecked.\n";

namespace {

enum { exit_stale = 2, exit_missing = 3, exit_not_a_database = 4, exit_unchecked = 5 };

// Gives, for example, 0 in a UTC zone as "1970-01-01 00:00:00 +0000". A time that cannot be broken
// down or formatted comes back as the bare count of seconds, so the caller has something to print
// whatever number the marker holds.
std::string local_time(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm tm;
    char text[64];
    if (!localtime_r(&t, &tm) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(seconds);
    std::string shown = text;
    char zone[16];
    // When strftime returns 0 the contents of `zone` are unspecified, so it is appended only on
    // success.
    if (strftime(zone, sizeof zone, " %z", &tm) > 0) shown += zone;
    return shown;
}

// The state of a database built from `source`, as one line; the exit status.
int tell_freshness(const db_source &source, const char *db) {
    // Whatever it was built from may have changed since: it is never told
    // fresh, and lookups with the default sources never take it for fresh.
    if (source.path_len == 0) {
        std::puts("state:    unchecked (built from standard input, which cannot be checked)");
        complain("%s: unchecked, it records no services file to compare with; run '%s' to "
                 "build it from one",
                 db, build_command(db).c_str());
        return exit_unchecked;
    }
    std::string rebuild = build_command(db, source.path);
    if (source_current(source)) {
        std::puts("state:    fresh");
        return 0;
    }
    struct stat st;
    if (stat(source.path, &st) != 0)
        std::printf("state:    stale (%s: %s)\n", escaped(source.path).c_str(),
                    std::strerror(errno));
    else
        std::printf("state:    stale (%s changed at %s)\n", escaped(source.path).c_str(),
                    local_time(st.st_ctim.tv_sec).c_str()); // its last change of any kind
    complain("%s: stale; run '%s' to rebuild it", db, rebuild.c_str());
    return exit_stale;
}

// Prints what the database at `db` is and whether it is fresh; the exit
// status.
int report_status(const char *db) {
    std::printf("database: %s\n", escaped(db).c_str());
    cdbr handle{};
    db_marker marker;
    bool opened = _cdbr_open(&handle, db, 0) == 0;
    int error = opened ? cdbr_not_a_database : errno; // should its marker not read again
    bool marked = opened && cdbr_marker(handle, marker);
    _cdbr_close(&handle);
    if (!marked && error == ENOENT) {
        std::puts("state:    missing");
        complain("%s: missing; run '%s' to create it", db, build_command(db).c_str());
        return exit_missing;
    }
    if (!marked && error != cdbr_not_a_database) {
        complain("%s: %s", db, std::strerror(error));
        return exit_failure;
    }
    if (!marked) {
        std::puts("state:    not a services database");
        // Nothing that a build would replace, as it would a file.
        if (special_file(db)) {
            complain("%s: not a regular file", db);
            return exit_not_a_database;
        }
        if (uint32_t version = database_version(db); version != 0 && version != db_version) {
            tell_other_format(db, version, build_command(db));
            return exit_not_a_database;
        }
        if (std::strcmp(db, SERVDB_DB_PATH) == 0)
            complain("%s: not a services database; run 'servdb build --force' to replace it", db);
        else
            complain("%s: not a services database", db);
        return exit_not_a_database;
    }
    std::printf("format:   servdb %u\n", marker.version);
    std::printf("entries:  %u\n", marker.entries);
    std::printf("source:   %s\n",
                marker.source.path_len ? escaped(marker.source.path).c_str() : "standard input");
    std::printf("built:    %s\n", local_time(marker.built_sec).c_str());
    return tell_freshness(marker.source, db);
}

} // namespace

int run_status(int argc, char **argv) {
    source_names sources;
    if (int status = parse_source_arguments(argc, argv, status_help, false, sources); status >= 0)
        return status;
    const char *db = sources.db ? sources.db : SERVDB_DB_PATH;
    return report_status(operand_path(db));
}

} // namespace servdb::cmd
