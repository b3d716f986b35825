// SPDX-License-Identifier: MIT
// Opening, rewinding and closing the text file of a cursor.
#include "netdb/text/cursor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace servdb {
namespace {

void reset(text_cursor &text) {
    text._pos = text._end = 0;
    text._line = text._len = 0;
    text._lineno = 0;
    text._skip = 0;
    text._eof = 0;
    text._error = 0;
    text._offset = 0;
}

// The errno that refuses a file a lookup cannot scan: only a regular file
// has an end and can be read again from its start, and a FIFO would block
// each read.
int unscannable(const struct stat &st) {
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

} // namespace

// The open and the close hold cancellation off, as read_more does
// (getline.cpp).
bool open_text_file(text_cursor &text, const char *path) noexcept {
    no_cancel hold;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        text._error = errno;
        return false;
    }
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : unscannable(st);
    if (error != 0) {
        close(fd);
        text._error = error;
        return false;
    }
    text._fd = fd;
    text._limit = 0;
    text._text_id = file_id_of(st);
    reset(text);
    return true;
}

void open_text_stream(text_cursor &text, int fd, uint64_t limit) noexcept {
    text._fd = fd;
    reset(text);
    text._limit = limit;
}

void rewind_text(text_cursor &text) noexcept {
    reset(text);
    if (text._limit != 0) {
        text._error = ESPIPE;
        text._eof = 1;
    }
}

bool text_unchanged(text_cursor &text) noexcept {
    if (unchanged_since(text._fd, text._text_id)) return true;
    text._error = ESTALE;
    return false;
}

void close_text(text_cursor &text) noexcept {
    no_cancel hold;
    close(text._fd);
}

} // namespace servdb
