// Whole writes to a file descriptor: write() may take part of a buffer or
// be interrupted by a signal, so callers that must not leave half a record
// behind loop until all of it is written or a real error comes.
#pragma once

#include <cstddef>
#include <string>

// True once all n bytes are written at the descriptor's offset; false on
// the first error other than EINTR (errno says which).
bool fd_write_all(int fd, const void *buf, size_t n);
inline bool fd_write_all(int fd, const std::string &s) { return fd_write_all(fd, s.data(), s.size()); }
