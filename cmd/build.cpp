// servdb build: compiles a services file into the keyed database.  The file
// is read through the library's own text source and parser, so every entry
// that a scan of the file would find is stored, and nothing else.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "db_build.h"
#include "format.h"
#include "message.h"
#include "options.h"
#include "replace.h"
#include "servent_source.h"

namespace servdb::cmd {

const char build_help[] = "Usage: servdb build [-o DB] [--strict] [FILE]\n"
                          "Compile the services file FILE (default " SERVDB_FILE_PATH ")\n"
                          "into the keyed services database DB (default " SERVDB_DB_PATH ").\n"
                          "\n"
                          "Lines that a lookup in FILE would pass over are reported as\n"
                          "warnings and left out; an entry that repeats the port and\n"
                          "protocol of an earlier one is reported and kept, found by name.\n"
                          "\n"
                          "  -o, --output DB  write the database to DB\n"
                          "      --strict     fail, writing nothing, on any warning\n"
                          "      --help       show this help\n";

namespace {

struct BuildOptions {
    const char *input = SERVDB_FILE_PATH;
    const char *output = SERVDB_DB_PATH;
    bool strict = false;
};

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, BuildOptions &options) {
    Options args(argc, argv);
    while (const char *name = args.next()) {
        std::string option = name;
        if (option == "--help") {
            std::fputs(build_help, stdout);
            return 0;
        } else if (option == "--strict") {
            if (args.has_value()) return usage_error("build: option '--strict' takes no value");
            options.strict = true;
        } else if (option == "-o" || option == "--output") {
            options.output = args.value();
            if (!options.output) return usage_error("build: option '%s' needs a value", name);
        } else {
            return usage_error("build: unknown option '%s'", name);
        }
    }
    if (args.operands().size() > 1) return usage_error("build: more than one FILE given");
    if (!args.operands().empty()) options.input = args.operands()[0];
    return -1;
}

std::string count(uint32_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int write_database(const BuildOptions &options, servent_state &source) {
    db_source identity;
    if (!source_identity(source._fd, options.input, identity)) {
        complain("%s: cannot record where the database comes from: %s", options.input,
                 std::strerror(errno));
        return exit_failure;
    }
    Replacement output(options.output);
    if (!output.create()) return exit_failure;
    services_compiler compiler(output.fd(), identity, [&](uint32_t line, const std::string &why) {
        std::fprintf(stderr, "servdb: %s:%u: warning: %s\n", options.input, line, why.c_str());
    });
    if (!compile_lines(source, compiler)) {
        complain("%s: cannot read: %s", options.input, std::strerror(source._error));
        return exit_failure;
    }
    if (!compiler.finish()) {
        complain("%s: cannot write: %s", options.output, describe_write_error(compiler.error()));
        return exit_failure;
    }
    if (options.strict && compiler.warnings() > 0) {
        complain("%s, nothing written (--strict)",
                 count(compiler.warnings(), "warning", "warnings").c_str());
        return exit_failure;
    }
    if (!output.commit()) return exit_failure;
    complain("%s stored, %s skipped, %s", count(compiler.stored(), "entry", "entries").c_str(),
             count(compiler.skipped(), "line", "lines").c_str(), options.output);
    return 0;
}

} // namespace

int run_build(int argc, char **argv) {
    BuildOptions options;
    if (int status = parse_options(argc, argv, options); status >= 0) return status;

    auto source = std::make_unique<servent_state>();
    source->file_path = options.input;
    if (_setservent_r(0, source.get()) != 0 || !(source->flags & SERVENT_TEXTFILE)) {
        complain("%s: %s", options.input, std::strerror(source->_error));
        return exit_failure;
    }
    int status = write_database(options, *source);
    _servent_close(source.get());
    return status;
}

} // namespace servdb::cmd
