// Builder of catalog cache keys (cata_hash.h): a kind prefix, then fields
// each preceded by "|". Text is folded (a-z to A-Z, no other byte) in
// case-folding mode unless the caller asks for it as is (the argument type
// names of a method key). Keys are built in the builder's own 800-byte
// buffer, so a lookup allocates nothing; a longer key (names longer than
// the catalog allows, a method with many arguments) moves to the calling
// thread's current memory context and is freed with the builder.
//
// Concurrency: a builder belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <cstring>

#include "catalog/core/cata_hash.h"
#include "base/mem_ctx.h"
#include "base/setup.h"

class CataKey {
 public:
  explicit CataKey(const char *prefix) { put(prefix, false); }
  ~CataKey() {
    if (buf_ != inline_) mc_free(mc_owner(buf_), buf_);
  }
  CataKey(const CataKey &) = delete;
  CataKey &operator=(const CataKey &) = delete;

  // "|" and a text field (null counts as empty), folded in case-folding mode.
  CataKey &name(const char *s) {
    put("|", false);
    return put(s, g_cata_caps != 0);
  }
  // "|" and a signed decimal id.
  CataKey &id(int64_t v) {
    char d[24];
    i8toa(v, d);
    put("|", false);
    return put(d, false);
  }
  // Text appended with no separator; folded when `fold`.
  CataKey &put(const char *s, bool fold) {
    if (!s) return *this;
    // One pass: the room is checked per byte, the length taken only when
    // the buffer must grow.
    for (; *s; ++s) {
      if (len_ + 1 >= cap_) room(strlen(s));
      char c = *s;
      if (fold && c >= 'a' && c <= 'z') c = (char)(c - 32);
      buf_[len_++] = c;
    }
    buf_[len_] = 0;
    return *this;
  }
  const char *c_str() const { return buf_; }

 private:
  void room(size_t n) {
    if (len_ + n + 1 <= cap_) return;
    size_t cap = (len_ + n + 1) * 2;
    char *b = (char *)mc_alloc(curr_mem(), (uint32_t)cap);
    memcpy(b, buf_, len_ + 1);
    if (buf_ != inline_) mc_free(mc_owner(buf_), buf_);
    buf_ = b;
    cap_ = cap;
  }

  char inline_[800];
  char *buf_ = inline_;
  size_t len_ = 0;
  size_t cap_ = sizeof inline_;
};
