// servdb status: what the database is, what it was built from and when, and
// whether it still answers as its services file would.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cdbr.h"
#include "commands.h"
#include "db_format.h"
#include "lookup.h"
#include "message.h"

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
    "\n"
    "      --db DB  tell of the database DB\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 fresh, 1 usage error or DB cannot be read, 2 stale,\n"
    "3 missing, 4 not a services database.\n";

namespace {

enum { exit_stale = 2, exit_missing = 3, exit_not_a_database = 4 };

std::string local_time(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm tm;
    char text[64];
    if (!localtime_r(&t, &tm) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(seconds);
    std::string shown = text;
    char zone[16];
    if (strftime(zone, sizeof zone, " %z", &tm) > 0) shown += zone;
    return shown;
}

// Reads the marker record of the database open on `fd`; false when it has
// none.
bool read_marker(int fd, db_marker &marker) {
    static unsigned char record[marker_record_max];
    ssize_t n = pread(fd, record, sizeof record, db_first_record);
    return n > 0 && read_marker_record(record, uint32_t(n), marker);
}

// The state of a database built from `source`, as one line; the exit status.
int tell_freshness(const db_source &source, const char *db, bool default_db) {
    if (source.path_len == 0) {
        std::puts("state:    fresh (built from standard input, which is not checked)");
        return 0;
    }
    std::string rebuild =
        default_db ? "servdb build" : std::string("servdb build -o ") + db + " " + source.path;
    struct stat st;
    if (stat(source.path, &st) != 0) {
        std::printf("state:    stale (%s: %s)\n", source.path, std::strerror(errno));
    } else if (st.st_dev == source.dev && st.st_ino == source.ino &&
               uint64_t(st.st_size) == source.size && st.st_mtim.tv_sec == source.mtime_sec &&
               st.st_mtim.tv_nsec == source.mtime_nsec) {
        std::puts("state:    fresh");
        return 0;
    } else {
        std::printf("state:    stale (%s changed at %s)\n", source.path,
                    local_time(st.st_mtim.tv_sec).c_str());
    }
    complain("%s: stale; run '%s' to rebuild it", db, rebuild.c_str());
    return exit_stale;
}

int tell(const char *db, bool default_db) {
    std::printf("database: %s\n", db);
    int fd = open(db, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::puts("state:    missing");
        complain("%s: missing; run '%s' to create it", db,
                 default_db ? "servdb build" : (std::string("servdb build -o ") + db).c_str());
        return exit_missing;
    }
    if (fd < 0) {
        complain("%s: %s", db, std::strerror(errno));
        return exit_failure;
    }
    db_marker marker;
    cdbr handle{};
    bool is_database = read_marker(fd, marker) && _cdbr_open(&handle, db, 0) == 0;
    _cdbr_close(&handle);
    close(fd);
    if (!is_database) {
        std::puts("state:    not a services database");
        if (default_db)
            complain("%s: not a services database; run 'servdb build' to replace it", db);
        else
            complain("%s: not a services database", db);
        return exit_not_a_database;
    }
    std::printf("format:   servdb %u\n", marker.version);
    std::printf("entries:  %u\n", marker.entries);
    std::printf("source:   %s\n", marker.source.path_len ? marker.source.path : "standard input");
    std::printf("built:    %s\n", local_time(marker.built_sec).c_str());
    return tell_freshness(marker.source, db, default_db);
}

} // namespace

int run_status(int argc, char **argv) {
    Sources sources;
    std::vector<const char *> operands;
    if (int status = parse_lookup_arguments(argc, argv, status_help, false, sources, operands);
        status >= 0)
        return status;
    if (!operands.empty()) return usage_error("status: unexpected argument '%s'", operands[0]);
    return tell(sources.db ? sources.db : SERVDB_DB_PATH, sources.db == nullptr);
}

} // namespace servdb::cmd
