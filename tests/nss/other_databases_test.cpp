// SPDX-License-Identifier: MIT
// The module's entry points of other databases answer UNAVAIL and leave
// errno alone, so that the C library answers every other database with
// `servdb` in its line as it does for a module that lacks them: as for a
// module that is not there at all, and with `servdb files` as with `files`.
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/ether.h>
#include <nss.h>
#include <pwd.h>
#include <shadow.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nss/other_databases.h"

namespace {

// The module as the C library loads it, from LD_LIBRARY_PATH.
void *module() {
    static void *handle = dlopen("libnss_servdb.so.2", RTLD_NOW);
    return handle;
}

TEST(OtherDatabases, EveryEntryPointAnswersUnavailableWithErrnoUntouched) {
    ASSERT_NE(module(), nullptr) << dlerror();
#define SERVDB_NSS_CALL(name)                                                                      \
    {                                                                                              \
        SCOPED_TRACE(#name);                                                                       \
        void *symbol = dlsym(module(), "_nss_servdb_" #name);                                      \
        ASSERT_NE(symbol, nullptr);                                                                \
        errno = 123456;                                                                            \
        EXPECT_EQ(reinterpret_cast<nss_status (*)()>(symbol)(), NSS_STATUS_UNAVAIL);               \
        EXPECT_EQ(errno, 123456);                                                                  \
    }
    SERVDB_NSS_OTHER_ENTRY_POINTS(SERVDB_NSS_CALL)
#undef SERVDB_NSS_CALL
}

// What a lookup through the C library returned, and whether it found.
struct outcome {
    int returned;
    bool found;
    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const outcome &o) {
    return out << "returned " << o.returned << (o.found ? " found" : " not found");
}

struct lookup {
    const char *database;
    std::function<outcome()> call;
};

char buffer[16384];

const lookup lookups[] = {
    {"passwd",
     [] {
         struct passwd entry, *result = nullptr;
         int r = getpwnam_r("root", &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"passwd",
     [] {
         struct passwd entry, *result = nullptr;
         int r = getpwuid_r(0, &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"group",
     [] {
         struct group entry, *result = nullptr;
         int r = getgrnam_r("root", &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"group",
     [] {
         gid_t groups[64];
         int count = 64;
         int r = getgrouplist("root", 0, groups, &count);
         return outcome{r, count > 0};
     }},
    {"shadow",
     [] {
         struct spwd entry, *result = nullptr;
         int r = getspnam_r("root", &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"protocols",
     [] {
         struct protoent entry, *result = nullptr;
         int r = getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"rpc",
     [] {
         struct rpcent entry, *result = nullptr;
         int r = getrpcbyname_r("portmapper", &entry, buffer, sizeof buffer, &result);
         return outcome{r, result != nullptr};
     }},
    {"ethers",
     [] {
         struct ether_addr address;
         return outcome{ether_hostton("servdb-test-host", &address), false};
     }},
    {"netgroup",
     [] {
         return outcome{innetgr("servdb-test", "host", "user", "domain"), false};
     }},
    {"passwd",
     [] {
         setpwent();
         bool found = getpwent() != nullptr;
         endpwent();
         return outcome{0, found};
     }},
};

outcome ask(const lookup &l, const char *line) {
    EXPECT_EQ(__nss_configure_lookup(l.database, line), 0);
    errno = 0;
    outcome o = l.call();
    return {o.returned == 0 ? 0 : o.returned == -1 ? -errno : o.returned, o.found};
}

TEST(OtherDatabases, TheCLibraryAnswersAsWithoutTheModule) {
    for (const lookup &l : lookups) {
        SCOPED_TRACE(l.database);
        EXPECT_EQ(ask(l, "servdb"), ask(l, "servdb_not_installed"));
        EXPECT_EQ(ask(l, "servdb files"), ask(l, "files"));
    }
    // Loaded by the C library itself, not missing (which would answer the same).
    EXPECT_NE(dlopen("libnss_servdb.so.2", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
