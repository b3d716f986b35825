// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "format.h"
#include "message.h"
#include "netdb/db/format.h"
#include "netdb/db/reader.h"
#include "netdb/sources.h"
#include "options.h"

namespace servdb::cmd {
namespace {

// The run's one state, zero before its first use as the library asks.  In
// static storage it is zero without a write: zeroing its 25 KB at run time
// took longer than the lookup.
servent_state run_state;

// The library opens sources by path; standard input has one of its own.
const char *library_path(const char *path) {
    return operand_path(path);
}

// Whether the database at `path` records no services file to be checked
// against: one built from a pipe or standard input.
bool records_no_source(const char *path) {
    cdbr handle{};
    db_marker marker;
    bool none = _cdbr_open(&handle, path, 0) == 0 && cdbr_marker(handle, marker) &&
                marker.source.path_len == 0;
    _cdbr_close(&handle);
    return none;
}

const char *shown(const char *path) {
    return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

} // namespace

uint32_t database_version(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    unsigned char head[marker_head_size];
    bool read = pread(fd, head, sizeof head, db_first_record) == ssize_t(sizeof head);
    close(fd);
    return read ? marked_version(head) : 0;
}

bool special_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void tell_other_format(const char *path, uint32_t version, const std::string &rebuild) {
    complain("%s: a database of servdb's format %u, which this servdb (format %u) does not read; "
             "run '%s' to rebuild it",
             path, version, db_version, rebuild.c_str());
}

int parse_lookup_arguments(int argc, char **argv, const char *help, bool file_allowed,
                           source_names &sources, std::vector<const char *> &operands) {
    static constexpr option_spec options[] = {{"db", 0, true}, {"file", 0, true}};
    arguments args(argc, argv, std::span(options).first(file_allowed ? 2 : 1), help);
    for (int option; (option = args.next()) >= 0;)
        (option == 0 ? sources.db : sources.file) = args.value();
    if (args.status() >= 0) return args.status();
    operands = args.operands();
    return -1;
}

int parse_source_arguments(int argc, char **argv, const char *help, bool file_allowed,
                           source_names &sources) {
    std::vector<const char *> operands;
    if (int status = parse_lookup_arguments(argc, argv, help, file_allowed, sources, operands);
        status >= 0)
        return status;
    if (!operands.empty()) return usage_error("%s: unexpected argument '%s'", argv[0], operands[0]);
    return -1;
}

lookups::lookups(const char *db_path, const char *file_path, bool keep_open)
    : sources_{db_path, file_path}, state_(run_state) {
    state_.db_path = library_path(db_path);
    state_.file_path = library_path(file_path);
    state_.flags = keep_open ? SERVENT_KEEPOPEN : 0;
}

// A source not kept open is opened here, and not by the lookup that reads
// it, so that answered() knows which source was read when the lookup has
// closed it again.
void lookups::open_for_lookup() {
    if (state_.flags & SERVENT_KEEPOPEN) return;
    _setservent_r(0, &state_);
    opened_ = state_.flags & (SERVENT_DB | SERVENT_TEXTFILE);
}

// The library leaves errno as it was after a miss and at the end of a
// listing, and sets it where the source could not be read or was damaged.
const servent *lookups::note(const servent *entry) {
    failed_ = entry != nullptr ? 0 : errno;
    return entry;
}

const servent *lookups::find(unsigned port, const char *proto) {
    open_for_lookup();
    listing_ = false;
    errno = 0;
    return note(_getservbyport_r(wire_port(port), proto, &entry_, &state_));
}

const servent *lookups::find_name(const char *name, const char *proto) {
    open_for_lookup();
    listing_ = false;
    errno = 0;
    return note(_getservbyname_r(name, proto, &entry_, &state_));
}

void lookups::start() {
    _setservent_r(1, &state_);
    listed_ = 0;
    listing_ = true;
}

const servent *lookups::next() {
    errno = 0;
    const servent *entry = note(_getservent_r(&entry_, &state_));
    if (entry != nullptr) ++listed_;
    return entry;
}

bool lookups::answered() const {
    uint32_t source = state_.flags & SERVENT_KEEPOPEN ? state_.flags : opened_;
    // The command line's own names where it gave them ("-" for standard
    // input), else those the library took.
    source_paths read = paths_read(state_);
    const char *db = sources_.db ? sources_.db : read.db;
    if (source & SERVENT_DB) {
        if (failed_ == 0) return true;
        report_damage(db);
        return false;
    }
    const char *file = sources_.file ? sources_.file : read.file;
    if (source & SERVENT_TEXTFILE) {
        // A database named as the services file reads as lines that hold no
        // entry: no answer, but no error either.
        if (text_error(state_) == 0 && std::strcmp(file, "-") != 0 && database_version(file) != 0) {
            complain("%s: is a servdb database, not a services file; use --db %s", file,
                     shell_quoted(file).c_str());
            return false;
        }
        if (text_error(state_) == 0) return true;
        if (text_error(state_) == ESTALE)
            complain("%s: changed while it was read; run the command again", shown(file));
        else
            complain("%s: cannot read: %s", shown(file), std::strerror(text_error(state_)));
        return false;
    }
    if (db) report_database(db);
    if (file) report_file(file);
    return false;
}

void lookups::report_damage(const char *path) const {
    std::string what = "damaged";
    if (listing_)
        what += ": the listing stops after " + std::to_string(listed_) +
                (listed_ == 1 ? " entry" : " entries");
    if (std::strcmp(path, "-") == 0)
        complain("%s: %s", shown(path), what.c_str());
    else
        complain("%s: %s; run '%s' to rebuild it", path, what.c_str(),
                 build_command(path, sources_.file).c_str());
}

void lookups::report_database(const char *path) const {
    int error = db_error(state_);
    uint32_t version =
        error == cdbr_not_a_database && std::strcmp(path, "-") != 0 ? database_version(path) : 0;
    if (version != 0 && version != db_version)
        tell_other_format(path, version, build_command(path, sources_.file));
    else if (error == cdbr_not_a_database && special_file(library_path(path)))
        complain("%s: not a regular file", shown(path));
    else if (error == cdbr_not_a_database)
        complain("%s: not a services database", shown(path));
    else if (error == ESTALE && records_no_source(path))
        complain("%s: built from standard input, which cannot be checked, so never used with the "
                 "default sources; run '%s' to build it from its services file",
                 path, build_command(path).c_str());
    else if (error == ESTALE)
        complain("%s: stale, its services file has changed; run '%s' to rebuild it", path,
                 build_command(path).c_str());
    else if (error == ENOENT && std::strcmp(path, "-") != 0)
        complain("%s: %s; run '%s' to create it", path, std::strerror(error),
                 build_command(path, sources_.file).c_str());
    else
        complain("%s: %s", shown(path), std::strerror(error));
}

void lookups::report_file(const char *path) const {
    int error = text_error(state_);
    // The text source refuses with EINVAL whatever is not a regular file or
    // a directory: a pipe, a socket, a device.
    complain("%s: %s", shown(path), error == EINVAL ? "not a regular file" : std::strerror(error));
}

} // namespace servdb::cmd
