// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "format.h"
#include "message.h"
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

const char *shown(const char *path) {
    return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

} // namespace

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

const servent *lookups::find(unsigned port, const char *proto) {
    open_for_lookup();
    return _getservbyport_r(wire_port(port), proto, &entry_, &state_);
}

const servent *lookups::find_name(const char *name, const char *proto) {
    open_for_lookup();
    return _getservbyname_r(name, proto, &entry_, &state_);
}

void lookups::start() {
    _setservent_r(1, &state_);
    listed_ = 0;
    cut_short_ = 0;
}

// The library leaves errno as it was at the end of the listing, and sets it
// where the listing stops short of it.
const servent *lookups::next() {
    errno = 0;
    const servent *entry = _getservent_r(&entry_, &state_);
    if (entry != nullptr)
        ++listed_;
    else
        cut_short_ = errno;
    return entry;
}

bool lookups::answered() const {
    uint32_t source = state_.flags & SERVENT_KEEPOPEN ? state_.flags : opened_;
    // The command line's own names where it gave them ("-" for standard
    // input), else those the library took.
    source_paths read = paths_read(state_);
    const char *db = sources_.db ? sources_.db : read.db;
    if (source & SERVENT_DB) {
        if (cut_short_ == 0) return true;
        const char *entries = listed_ == 1 ? "entry" : "entries";
        if (std::strcmp(db, "-") == 0)
            complain("%s: damaged: the listing stops after %u %s", shown(db), listed_, entries);
        else
            complain("%s: damaged: the listing stops after %u %s; run '%s' to rebuild it", db,
                     listed_, entries, build_command(db, sources_.file).c_str());
        return false;
    }
    const char *file = sources_.file ? sources_.file : read.file;
    if (source & SERVENT_TEXTFILE) {
        if (text_error(state_) == 0) return true;
        complain("%s: cannot read: %s", shown(file), std::strerror(text_error(state_)));
        return false;
    }
    if (db) report_database(db);
    if (file) report_file(file);
    return false;
}

void lookups::report_database(const char *path) const {
    int error = db_error(state_);
    if (error == cdbr_not_a_database)
        complain("%s: not a services database", shown(path));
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
