#include "lookup.h"

#include "format.h"

namespace servdb::cmd {

Lookup::Lookup(const char *db_path, const char *file_path) : state_(new servent_state{}) {
    state_->db_path = db_path;
    state_->file_path = file_path;
    state_->flags = SERVENT_KEEPOPEN;
}

const servent *Lookup::find(unsigned port, const char *proto) {
    return _getservbyport_r(wire_port(port), proto, &entry_, state_.get());
}

std::string Lookup::sources() const {
    const char *db = state_->db_path, *file = state_->file_path;
    if (!db && !file) {
        db = SERVDB_DB_PATH;
        file = SERVDB_FILE_PATH;
    }
    if (db && file) return std::string(db) + ", " + file;
    return db ? db : file;
}

} // namespace servdb::cmd
