#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace veltrane::posix {

// Repeats `io(done)` (a read or write of the bytes from `done` on, returning what the system
// call returns) until `size` bytes have moved; interrupted calls are repeated. False on an
// error or an end of file, with errno as the call left it.
template <typename Io>
bool transferAll(std::size_t size, Io io) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = io(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

inline bool writeAll(int fd, const char* data, std::size_t size) {
    return transferAll(size, [&](std::size_t done) { return ::write(fd, data + done, size - done); });
}

inline bool preadAll(int fd, char* data, std::size_t size, off_t offset) {
    return transferAll(size, [&](std::size_t done) {
        return ::pread(fd, data + done, size - done, offset + off_t(done));
    });
}

} // namespace veltrane::posix
