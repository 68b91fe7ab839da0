// XString: the server's growable text (plan text, SQL deparsed from trees,
// export text). Text is appended into fixed 1,024-byte pieces taken from
// the memory context current at each append, so appending never moves what
// was written; a table of piece pointers grows in blocks of 256 entries.
// Byte k lives in piece k / 1024 at offset k % 1024; the pieces hold no
// terminator. Readers walk the pieces or copy the text out once.
//
// A text is finished and freed under the context it was built in. The
// destructor frees every piece and the table (an error unwinding past a
// local XString frees it too).
//
// Errors: 64 (ERR_MEM_ALLOC) when an allocation fails or the text would
// pass 4 GiB; what was written stays intact.
// Concurrency: none; one thread owns an XString.
#pragma once

#include <cstddef>
#include <cstdint>

class XString {
 public:
  static constexpr uint32_t kPieceBytes = 1024;
  static constexpr uint32_t kBlockEntries = 256;

  XString() = default;
  ~XString();
  XString(const XString &) = delete;
  XString &operator=(const XString &) = delete;

  XString &operator+=(const char *s);  // null appends nothing
  XString &operator+=(int32_t v);      // decimal text
  XString &operator+=(int64_t v);      // decimal text
  XString &operator+=(char c);
  void append(const char *s, size_t n);

  size_t length() const { return len_; }
  uint32_t piece_num() const { return piece_num_; }
  uint32_t capacity() const { return capacity_; }  // piece table entries
  uint32_t space() const { return space_; }        // bytes of all pieces
  // Piece i (i < piece_num()); its first min(1024, length - 1024 i) bytes
  // are text.
  const char *piece(uint32_t i) const { return table_[i / kBlockEntries][i % kBlockEntries]; }
  // The text in a new block of the current context, followed by two zero
  // bytes.
  char *copy_out() const;

 private:
  void add_piece();

  char ***table_ = nullptr;  // blocks of 256 piece pointers
  uint32_t capacity_ = 0;    // a multiple of 256
  uint32_t piece_num_ = 0;
  uint32_t len_ = 0;
  uint32_t space_ = 0;       // 1,024 x piece_num_
};
