// SPDX-License-Identifier: MIT
// servdb: builds the keyed services database, looks services up by port and
// by name, lists a source, tells whether the database is fresh.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "commands.h"
#include "message.h"
#include "netdb/db/paths.h"
#include "servdb.h"

namespace servdb::cmd {
namespace {

const char help[] = "Usage: servdb COMMAND [ARGUMENT]...\n"
                    "Look network services up by port or by name, in the keyed services database\n"
                    "or in the services file, and build that database from the file.\n"
                    "\n"
                    "Commands:\n"
                    "  build [-o DB] [FILE]   compile the services file FILE into the database\n"
                    "  check [FILE]           tell whether FILE builds with --strict\n"
                    "  port PORT[/PROTO]...   look services up by port number\n"
                    "  name NAME[/PROTO]...   look services up by name or alias\n"
                    "  list                   print every entry, in the order of the file\n"
                    "  status                 tell whether the database is fresh\n"
                    "  dump [DB]              print the entries of a database\n"
                    "  help [COMMAND]         show this help, or the help of COMMAND\n"
                    "\n"
                    "  -h, --help             show this help\n"
                    "  -V, --version          show the version\n"
                    "\n"
                    "Default sources, fixed when servdb was configured:\n"
                    "  database " SERVDB_DB_PATH "\n"
                    "  file     " SERVDB_FILE_PATH "\n"
                    "\n"
                    "'servdb help COMMAND' tells the options of COMMAND.\n";

// One row of the table that both dispatch() and 'servdb help COMMAND' search. run takes argv with
// the command's name at index 0.
struct command_entry {
    const char *name;
    int (*run)(int, char **);
    const char *help;
};

constexpr command_entry commands[] = {
    {"build", run_build, build_help}, {"check", run_check, check_help},
    {"port", run_port, port_help},    {"name", run_name, name_help},
    {"list", run_list, list_help},    {"status", run_status, status_help},
    {"dump", run_dump, dump_help},
};

const command_entry *find_command(const char *name) {
    for (const command_entry &command : commands)
        if (std::strcmp(name, command.name) == 0) return &command;
    return nullptr;
}

bool is(const char *arg, const char *short_name, const char *long_name) {
    return std::strcmp(arg, short_name) == 0 || std::strcmp(arg, long_name) == 0;
}

// 'help --help' asks for the help of help, which is the command's own.
int run_help(int argc, char **argv) {
    if (argc > 2) return usage_error("help: more than one COMMAND given");
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || is(argv[1], "-h", "--help")) {
        std::fputs(help, stdout);
        return 0;
    }
    const command_entry *command = find_command(argv[1]);
    if (!command) return usage_error("help: unknown command '%s'", argv[1]);
    std::fputs(command->help, stdout);
    return 0;
}

int dispatch(int argc, char **argv) {
    if (argc < 2) return usage_error("no command given");
    const char *name = argv[1];
    if (is(name, "-h", "--help")) {
        std::fputs(help, stdout);
        return 0;
    }
    if (is(name, "-V", "--version")) {
        std::printf("servdb %s\n", servdb_version());
        return 0;
    }
    if (std::strcmp(name, "help") == 0) return run_help(argc - 1, argv + 1);
    if (const command_entry *command = find_command(name)) {
        set_command(command->name);
        return command->run(argc - 1, argv + 1);
    }
    if (name[0] == '-') return usage_error("unknown option '%s'", name);
    return usage_error("unknown command '%s'", name);
}

// A program started with a standard descriptor closed (as cron and some
// daemons start one) would get that number for the first file it opens, and
// then write its messages into that file: the database, for a build.  The
// number is taken by /dev/null opened the other way round, so that using it
// still fails with EBADF, as on the closed descriptor: a listing printed to
// no output is not taken for printed, nor a closed input for an empty one.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (null < 0) _exit(exit_failure); // nowhere even to say so
        if (null != fd) {
            // Lower descriptors are open by now, so open() gave this one.
            close(null);
            _exit(exit_failure);
        }
    }
}

} // namespace
} // namespace servdb::cmd

int main(int argc, char **argv) {
    using namespace servdb::cmd;
    open_standard_descriptors();
    int status;
    try {
        status = dispatch(argc, argv);
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, whose handler would otherwise take it.
        complain("out of memory");
        return exit_failure;
    } catch (const std::exception &e) {
        complain("%s", e.what());
        return exit_failure;
    }
    // Output may be buffered, so a full disk can show only at this flush; ferror() also catches a
    // write that failed earlier. Either turns a status of 0 or 2 into 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("standard output: cannot write: %s", std::strerror(errno));
        return exit_failure;
    }
    return status;
}
