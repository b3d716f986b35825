// SPDX-License-Identifier: MIT
// A growable array for the builder's large tables.
#pragma once

#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace servdb {

// An array of trivial elements in anonymous memory that grows by remapping,
// never by copying: a large build's peak memory is what it holds, not twice
// that while it grows.  Elements start zeroed.
template <class T> class mapped_array {
  public:
    mapped_array() = default;
    ~mapped_array();
    mapped_array(const mapped_array &) = delete;
    mapped_array &operator=(const mapped_array &) = delete;

    // False when memory runs out (errno set).
    bool resize(size_t count);
    void release();
    void swap(mapped_array &other) noexcept;
    size_t size() const { return size_; }
    T *data() { return data_; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }

  private:
    T *data_ = nullptr;
    size_t size_ = 0, bytes_ = 0;
};

template <class T> inline mapped_array<T>::~mapped_array() {
    release();
}

template <class T> inline void mapped_array<T>::swap(mapped_array &other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(bytes_, other.bytes_);
}

template <class T> inline void mapped_array<T>::release() {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = nullptr;
    size_ = bytes_ = 0;
}

template <class T> inline bool mapped_array<T>::resize(size_t count) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t bytes = (count * sizeof(T) + page - 1) / page * page;
    if (bytes > bytes_) {
        // Doubling keeps the remaps few; untouched pages cost nothing.
        bytes = std::max(bytes, 2 * bytes_);
        void *p = data_ == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return false;
        // Random access over large arrays: huge pages spare the TLB misses.
        madvise(p, bytes, MADV_HUGEPAGE);
        data_ = static_cast<T *>(p);
        bytes_ = bytes;
    }
    size_ = count;
    return true;
}

} // namespace servdb
