// servdb: builds the keyed services database, looks ports up, lists a
// database.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "commands.h"
#include "message.h"

namespace servdb::cmd {
namespace {

const char help[] = "Usage: servdb COMMAND [ARGUMENT]...\n"
                    "Look up network services by port, in the keyed services database or\n"
                    "in the services file.\n"
                    "\n"
                    "Commands:\n"
                    "  build [-o DB] [--strict] [FILE]          compile FILE into the database\n"
                    "  port [--db DB] [--file FILE] PORT[/PROTO]...  look ports up\n"
                    "  dump [DB]                                print the entries of a database\n"
                    "\n"
                    "  servdb COMMAND --help   show the help of COMMAND\n"
                    "  servdb --version        show the version\n"
                    "\n"
                    "Defaults: database " SERVDB_DB_PATH ", file " SERVDB_FILE_PATH ".\n";

struct Command {
    const char *name;
    int (*run)(int, char **);
};

constexpr Command commands[] = {{"build", run_build}, {"port", run_port}, {"dump", run_dump}};

int dispatch(int argc, char **argv) {
    if (argc < 2) return usage_error("no command given");
    const char *name = argv[1];
    if (std::strcmp(name, "--help") == 0) {
        std::fputs(help, stdout);
        return 0;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::puts("servdb " SERVDB_VERSION);
        return 0;
    }
    for (const Command &command : commands)
        if (std::strcmp(name, command.name) == 0) return command.run(argc - 1, argv + 1);
    if (name[0] == '-') return usage_error("unknown option '%s'", name);
    return usage_error("unknown command '%s'", name);
}

} // namespace
} // namespace servdb::cmd

int main(int argc, char **argv) {
    using namespace servdb::cmd;
    int status;
    try {
        status = dispatch(argc, argv);
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return exit_failure;
    } catch (const std::exception &e) {
        complain("%s", e.what());
        return exit_failure;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write the output: %s", std::strerror(errno));
        return exit_failure;
    }
    return status;
}
