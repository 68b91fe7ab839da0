// XString: a growable text built piecewise in 2,048-byte pieces taken from
// the memory context current at construction, so appending never moves
// what was written. The printer of trees writes into one and copies the
// pieces out once; the pieces are released with the XString (or with their
// context when an error unwinds past it).
//
// Appending fails only by the out-of-memory error of the allocator.
// Concurrency: none; one thread owns an XString.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemCtx;

class XString {
 public:
  XString();
  ~XString();
  XString(const XString &) = delete;
  XString &operator=(const XString &) = delete;

  XString &operator+=(const char *s);  // null appends nothing
  XString &operator+=(int32_t v);      // decimal text
  XString &operator+=(char c);
  void append(const char *s, size_t n);

  size_t length() const { return len_; }
  // The text in a new block of the current context, followed by two zero
  // bytes.
  char *copy_out() const;

 private:
  struct Piece;
  MemCtx *mem_;
  Piece *head_ = nullptr;
  Piece *tail_ = nullptr;
  size_t len_ = 0;
};
