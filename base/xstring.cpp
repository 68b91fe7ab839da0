// XString appends: fill the last piece, then add pieces; the piece table
// gains a block of 256 entries when full and is itself reallocated once
// per 65,536 pieces.
#include "base/xstring.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"

// Frees pieces first, since they are found through the blocks, then the blocks, then the table.
// Each goes back to its own owner because the current context may have changed between appends.
XString::~XString() {
  if (!table_) return;
  uint32_t blocks = capacity_ / kBlockEntries;
  for (uint32_t i = 0; i < piece_num_; ++i) {
    char *p = table_[i / kBlockEntries][i % kBlockEntries];
    mc_free(mc_owner(p), p);
  }
  for (uint32_t b = 0; b < blocks; ++b) mc_free(mc_owner(table_[b]), table_[b]);
  mc_free(mc_owner(table_), table_);
  table_ = nullptr;
  piece_num_ = 0;
  capacity_ = 0;
}

// Adds one 1,024-byte piece, first adding a block when every table entry is taken. Counts rise
// only after their allocation is stored, so if one raises, the destructor still sees only what
// exists.
void XString::add_piece() {
  MemCtx *mem = curr_mem();
  if (piece_num_ == capacity_) {
    uint32_t blocks = capacity_ / kBlockEntries;
    if (!table_) {
      table_ = (char ***)mc_alloc0(mem, kBlockEntries * (uint32_t)sizeof(char **));
    } else if (blocks % kBlockEntries == 0) {
      // Room for 256 more block pointers.
      if (blocks >= UINT32_MAX / kBlockEntries / kPieceBytes) zm_raise(9, ERR_MEM_ALLOC);
      uint32_t bytes = (blocks + kBlockEntries) * (uint32_t)sizeof(char **);
      auto **t = (char ***)mc_alloc0(mem, bytes);
      memcpy(t, table_, blocks * sizeof(char **));
      mc_free(mc_owner(table_), table_);
      table_ = t;
    }
    table_[blocks] = (char **)mc_alloc0(mem, kBlockEntries * (uint32_t)sizeof(char *));
    capacity_ += kBlockEntries;
  }
  char *p = (char *)mc_alloc(mem, kPieceBytes);
  table_[piece_num_ / kBlockEntries][piece_num_ % kBlockEntries] = p;
  ++piece_num_;
  space_ += kPieceBytes;
}

void XString::append(const char *s, size_t n) {
  // The length is 32-bit and a copy needs two bytes more.
  if (n > UINT32_MAX - 2 - (size_t)len_) zm_raise(9, ERR_MEM_ALLOC);
  if (space_ == 0) add_piece();
  while (n > 0) {
    uint32_t free = space_ - len_;
    char *at = table_[(piece_num_ - 1) / kBlockEntries][(piece_num_ - 1) % kBlockEntries] +
               len_ % kPieceBytes;
    // With 1,000 bytes held, appending 100 puts 24 in the last piece and 76 in a new one. An exact
    // fit takes the branch below and returns without adding an empty piece.
    if (n < free) {
      memcpy(at, s, n);
      len_ += (uint32_t)n;
      return;
    }
    if (free != 0) {
      memcpy(at, s, free);
      len_ += free;
      s += free;
      n -= free;
      if (n == 0) return;
    }
    add_piece();
  }
}

XString &XString::operator+=(const char *s) {
  if (s) append(s, strlen(s));
  return *this;
}

XString &XString::operator+=(int64_t v) {
  // The longest value takes 20 characters, sign included; digits are written backwards from the
  // end.
  char buf[24];
  char *p = buf + sizeof buf;
  // Negated as unsigned so the most negative value has all its digits.
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  // Runs at least once, so zero gives "0".
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  append(p, (size_t)(buf + sizeof buf - p));
  return *this;
}

XString &XString::operator+=(int32_t v) { return *this += (int64_t)v; }

XString &XString::operator+=(char c) {
  append(&c, 1);
  return *this;
}

char *XString::copy_out() const {
  auto *t = (char *)mc_alloc(curr_mem(), len_ + 2);
  uint32_t whole = len_ / kPieceBytes;
  for (uint32_t i = 0; i < whole; ++i) memcpy(t + (size_t)i * kPieceBytes, piece(i), kPieceBytes);
  // At a length of 2,048, whole is 2 but only pieces 0 and 1 need exist; the test also keeps an
  // empty text from reading a null table.
  if (len_ % kPieceBytes) memcpy(t + (size_t)whole * kPieceBytes, piece(whole), len_ % kPieceBytes);
  t[len_] = 0;
  t[len_ + 1] = 0;
  return t;
}
