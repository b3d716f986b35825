// Lookups through the library, as any program makes them: one state kept
// open across many lookups and released at the end.
#pragma once

#include <memory>
#include <string>

#include "servdb.h"

namespace servdb::cmd {

class Lookup {
  public:
    // Null paths: the sources that a zero-initialised state uses.
    Lookup(const char *db_path, const char *file_path);
    ~Lookup() { _endservent_r(state_.get()); }
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;

    // The entry for `port` (0 to 65535) and `proto` (null: any), or null.
    const servent *find(unsigned port, const char *proto);

    // Whether a source is open: after a lookup, false means none could be.
    bool source_open() const { return state_->flags & (SERVENT_DB | SERVENT_TEXTFILE); }

    // The sources tried, for messages.
    std::string sources() const;

  private:
    std::unique_ptr<servent_state> state_;
    servent entry_{};
};

} // namespace servdb::cmd
