// SPDX-License-Identifier: MIT
#include "config.h"

namespace servdb::nss {

const char db_path[] = SERVDB_NSS_DB_PATH;
const int64_t recheck_interval_ns = SERVDB_NSS_RECHECK_NS;

} // namespace servdb::nss
