// SPDX-License-Identifier: MIT
// Entry points of other databases.  Loading a module, glibc looks up every
// entry point of every database in it, whatever database it loads it for;
// each name the module lacks is a failed symbol lookup with an error
// message formatted and thrown away, about a quarter of what loading the
// module costs a process.  So the module defines the names below, each
// answering UNAVAIL with errno untouched: getpwnam_r, getgrouplist,
// getrpcbyname_r, ether_hostton, innetgr, getaliasbyname_r and the
// enumerations then return what they return for a missing function (errno
// ENOENT would turn getpwnam_r's "no such user" into an error).
//
// Left out, and so still looked up in vain: the hosts and networks entry
// points, for which a missing function gives h_errno NETDB_INTERNAL and
// getaddrinfo EAI_SYSTEM, not what UNAVAIL alone gives; the publickey ones;
// and `init`, which is not a lookup.  The names are those glibc 2.36 asks
// for (seen with LD_DEBUG=symbols); one it asks for beyond them costs a
// failed lookup, nothing else.
//
// SERVDB_NSS_OTHER_ENTRY_POINTS(X) expands X(NAME) for `_nss_servdb_NAME`.
#pragma once

#define SERVDB_NSS_OTHER_ENTRY_POINTS(X)                                                           \
    X(endaliasent)                                                                                 \
    X(endetherent)                                                                                 \
    X(endgrent)                                                                                    \
    X(endnetgrent)                                                                                 \
    X(endprotoent)                                                                                 \
    X(endpwent)                                                                                    \
    X(endrpcent)                                                                                   \
    X(endsgent)                                                                                    \
    X(endspent)                                                                                    \
    X(getaliasbyname_r)                                                                            \
    X(getaliasent_r)                                                                               \
    X(getetherent_r)                                                                               \
    X(getgrent_r)                                                                                  \
    X(getgrgid_r)                                                                                  \
    X(getgrnam_r)                                                                                  \
    X(gethostton_r)                                                                                \
    X(getnetgrent_r)                                                                               \
    X(getntohost_r)                                                                                \
    X(getprotobyname_r)                                                                            \
    X(getprotobynumber_r)                                                                          \
    X(getprotoent_r)                                                                               \
    X(getpwent_r)                                                                                  \
    X(getpwnam_r)                                                                                  \
    X(getpwuid_r)                                                                                  \
    X(getrpcbyname_r)                                                                              \
    X(getrpcbynumber_r)                                                                            \
    X(getrpcent_r)                                                                                 \
    X(getsgent_r)                                                                                  \
    X(getsgnam_r)                                                                                  \
    X(getspent_r)                                                                                  \
    X(getspnam_r)                                                                                  \
    X(initgroups_dyn)                                                                              \
    X(setaliasent)                                                                                 \
    X(setetherent)                                                                                 \
    X(setgrent)                                                                                    \
    X(setnetgrent)                                                                                 \
    X(setprotoent)                                                                                 \
    X(setpwent)                                                                                    \
    X(setrpcent)                                                                                   \
    X(setsgent)                                                                                    \
    X(setspent)
