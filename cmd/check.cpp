// SPDX-License-Identifier: MIT
// servdb check: what `servdb build --strict` would say of a services file,
// writing nothing: for an administrator before an edit, and for the tests of
// a repository of configuration files.  The file is compiled as a build
// compiles it, into a file in memory that no file system holds, so that
// every refusal of a build (a line that the C library reads otherwise, no
// entries, keys beyond the probe limits) is seen.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "compile.h"
#include "message.h"
#include "netdb/db/paths.h"
#include "options.h"

namespace servdb::cmd {

const char check_help[] =
    "Usage: servdb check [--allow-empty] [-q] [FILE]\n"
    "Tell whether 'servdb build --strict' would build the services file FILE\n"
    "(by default " SERVDB_FILE_PATH "), writing nothing: the same warnings, then\n"
    "one line saying that it builds, or which line --strict refuses and why.\n"
    "FILE may be a pipe; '-' is standard input.\n"
    "\n"
    "      --allow-empty  a file without entries builds too\n"
    "  -q, --quiet        print neither warnings nor the line that says it builds\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 FILE builds with --strict, 1 it does not or cannot be read.\n";

namespace {

struct check_settings {
    services_input in;
    bool allow_empty = false;
    bool quiet = false;
};

enum { allow_empty, quiet_option };
constexpr option_spec check_options[] = {{"allow-empty", 0, false}, {"quiet", 'q', false}};

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, check_settings &options) {
    arguments args(argc, argv, check_options, check_help);
    for (int option; (option = args.next()) >= 0;) {
        if (option == allow_empty) options.allow_empty = true;
        if (option == quiet_option) options.quiet = true;
    }
    if (args.status() >= 0) return args.status();
    return take_services_input(args.operands(), "check", options.in);
}

// The verdict on the compiled file; the exit status.
int tell(const check_settings &options, services_compiler &compiler) {
    if (!compiler.finish()) {
        complain("%s: does not build: %s", options.in.shown,
                 describe_write_error(compiler.error()));
        return exit_failure;
    }
    finish_warnings(options.in.shown);
    if (compiler.differences() > 0) {
        complain("%s; 'servdb build --strict' refuses it",
                 first_refused_line(options.in.shown, compiler).c_str());
        return exit_failure;
    }
    if (compiler.stored() == 0 && !options.allow_empty) {
        complain("%s: no entries; a build refuses it unless given --allow-empty", options.in.shown);
        return exit_failure;
    }
    if (!options.quiet)
        complain("%s: %s, %s skipped; builds with --strict", options.in.shown,
                 count(compiler.stored(), "entry", "entries").c_str(),
                 count(compiler.skipped(), "line", "lines").c_str());
    return 0;
}

int check(const check_settings &options, text_cursor &input) {
    uint64_t seed;
    if (!random_seed(seed)) {
        complain("cannot choose a hash seed: %s", std::strerror(errno));
        return exit_failure;
    }
    std::optional<int64_t> built;
    if (!reproducible_time(built)) return exit_failure;
    int fd = memfd_create("servdb check", MFD_CLOEXEC);
    if (fd < 0) {
        complain("cannot make a file in memory to check with: %s", std::strerror(errno));
        return exit_failure;
    }
    // The file size limit holds for that file too: past it a write is to
    // fail with EFBIG, and the check to say so, not to end with SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    services_compiler compiler(
        fd, db_source{},
        [&](uint32_t line, const std::string &why) {
            warn_line(options.in.shown, line, why.c_str());
        },
        seed);
    if (built) compiler.reproduce(*built);
    int status =
        compile_input(options.in.shown, input, compiler) ? tell(options, compiler) : exit_failure;
    close(fd);
    return status;
}

} // namespace

int run_check(int argc, char **argv) {
    check_settings options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;
    set_quiet(options.quiet);
    int fd = open_services_input(options.in.path, options.in.shown, options.in.named);
    if (fd < 0) return exit_failure;
    auto input = std::make_unique<text_cursor>();
    open_input(*input, fd);
    int status = check(options, *input);
    close_input(*input);
    return status;
}

} // namespace servdb::cmd
