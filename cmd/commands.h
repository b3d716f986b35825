// SPDX-License-Identifier: MIT
// The commands of servdb.  Each takes its own arguments, argv[0] being the
// command's name, and returns the exit status.
#pragma once

namespace servdb::cmd {

int run_build(int argc, char **argv);
int run_check(int argc, char **argv);
int run_port(int argc, char **argv);
int run_name(int argc, char **argv);
int run_list(int argc, char **argv);
int run_status(int argc, char **argv);
int run_dump(int argc, char **argv);

extern const char build_help[];
extern const char check_help[];
extern const char port_help[];
extern const char name_help[];
extern const char list_help[];
extern const char status_help[];
extern const char dump_help[];

} // namespace servdb::cmd
