// XString pieces: a singly linked chain of fixed-size blocks.
#include "sql/nodes/xstring.h"

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"

namespace {
constexpr uint32_t kPieceBytes = 2048;
}

// With 8-byte pointers `data` holds 2048 - 8 - 4 - 4 = 2032 bytes, and the struct still fits in
// kPieceBytes.
struct XString::Piece {
  Piece *next;
  uint32_t used;
  char data[kPieceBytes - sizeof(void *) - sizeof(uint32_t) - 4];
};

XString::XString() : mem_(curr_mem()) {}

XString::~XString() {
  for (Piece *p = head_; p;) {
    Piece *next = p->next;
    mc_free(mem_, p);
    p = next;
  }
}

void XString::append(const char *s, size_t n) {
  while (n > 0) {
    // A new piece is taken only when the last is full, so 3000 bytes added to an empty text fill
    // one piece with 2032 and leave 968 in the next.
    if (!tail_ || tail_->used == sizeof tail_->data) {
      auto *p = (Piece *)mc_alloc(mem_, sizeof(Piece));
      p->next = nullptr;
      p->used = 0;
      if (tail_)
        tail_->next = p;
      else
        head_ = p;
      tail_ = p;
    }
    size_t room = sizeof tail_->data - tail_->used;
    size_t k = n < room ? n : room;
    memcpy(tail_->data + tail_->used, s, k);
    tail_->used += (uint32_t)k;
    len_ += k;
    s += k;
    n -= k;
  }
}

XString &XString::operator+=(const char *s) {
  if (s) append(s, strlen(s));
  return *this;
}

XString &XString::operator+=(int32_t v) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%d", v);
  append(buf, (size_t)n);
  return *this;
}

XString &XString::operator+=(char c) {
  append(&c, 1);
  return *this;
}

// The result comes from the context current at this call, not from `mem_`, so it doesn't go away
// with the XString. Pieces are copied by their `used` count, so zero bytes inside the text are
// kept.
char *XString::copy_out() const {
  // A block is at most 4 GiB; a longer text cannot be handed out.
  if (len_ > UINT32_MAX - 2) zm_raise(9, ERR_MEM_ALLOC);
  auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)(len_ + 2));
  char *q = t;
  for (const Piece *p = head_; p; p = p->next) {
    memcpy(q, p->data, p->used);
    q += p->used;
  }
  q[0] = 0;
  q[1] = 0;
  return t;
}
