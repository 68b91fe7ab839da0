// The word code: what the compiler writes and the interpreter and the
// listing read. One compilation is an array of 32-bit words (indexes are
// absolute word positions, so code moves as a block) and a byte array of
// constants, the data area; beside them a source map and a variable table.
//
// Instructions: an opcode word, then exactly the operand words that
// opcodes.def gives it. A 64-bit value or a pointer takes two words, low
// half first (the machine's order here); pointers in code (CALL, PACK_CALL,
// SYS_CALL, SUB_LINK) are raw addresses, so compiled code lives only in
// the memory of the process that compiled it: never in a file or a
// message, and it is compiled again after a restart.
//
// Routine layout, at the routine's entry index e:
//   code[e]      index of its exception table, 0 when none
//   code[e + 1]  index of its sub-procedure table, 0 when none
//   code[e + 2]  ADJ_SP local slots, argument slots; then the code
// Exception table at x:      code[x] = n, then n pairs {exception, handler}
//                            (an OTHERS handler last, exception -1).
// Sub-procedure table at y:  code[y] = n, then n triples {routine number,
//                            data offset of its name, entry index}.
//
// Data-area items (offsets from the area's start):
//   length-prefixed item, at the first multiple of 4 at or after the end:
//     off      len   n, 32 bits
//     off + 4  n     the bytes
//     +4 + n   2     zero (texts; a NUMERIC item reserves them unwritten)
//   SQL item, at the end rounded up to a multiple of 4, plus 4; 40 + t
//   bytes, zero except:
//     off       4    SQL_ITEM_KIND (881)
//     off + 4   20   the interpreter's state of the statement
//     off + 24  4    t, the text's length
//     off + 28  1    0
//     off + 29  t+1  the text, zero-terminated
// Items are only 4-aligned, so their wider fields and the two-word
// operands are read and written with memcpy (never through a cast).
//
// Concurrency: none; code is written by one compilation and only read after.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

enum OpCode : int32_t {
#define OP(no, name, mnem, text, words, area) OP_##name = no,
#include "pl/opcodes.def"
#undef OP
};

inline constexpr int32_t OP_MAX = 356;        // END_CODE_SEGMENT, the highest number
inline constexpr int32_t SQL_ITEM_KIND = 881;
inline constexpr int32_t SQL_ITEM_HEAD = 40;  // an SQL item is this plus its text's length
inline constexpr int32_t SQL_ITEM_LEN_AT = 24;
inline constexpr int32_t SQL_ITEM_TEXT_AT = 29;
inline constexpr int32_t EXCEPT_OTHERS = -1;  // the exception number of WHEN OTHERS

// One row of opcodes.def; an unassigned number reads as a row with no
// names, no operand words and `assigned` false.
struct OpInfo {
  const char *mnemonic;
  const char *text;      // listing text, or null
  int32_t words;         // operand words
  bool assigned;
};
// The row of `op`; any number (negative, unassigned, above OP_MAX) answers.
const OpInfo &op_info(int32_t op);

// One entry of a source map: code words first..last came from the
// statement at begin..end (line << 16 | column, both from 0).
struct CodeSrcPos {
  int32_t first;
  int32_t last;
  int32_t begin;
  int32_t end;
};

// One entry of the variable table: a parameter or declared variable.
struct LVarEntry {
  const char *name;
  int32_t type_id;
  int32_t type_mod;    // precision, scale or length word of its type
  int32_t owner;       // entry index of the declaring routine
  int32_t code_pos;    // last code word emitted when its scope was registered
  int32_t slot;        // slot within the routine
  int32_t routine_no;  // nearest enclosing routine's number, 0 the top one
};

static_assert(std::endian::native == std::endian::little,
              "two-word operands are laid out low half first");

// Two-word operands.
inline void put_word64(int32_t *code, int32_t at, uint64_t v) { memcpy(code + at, &v, sizeof v); }
inline uint64_t get_word64(const int32_t *code, int32_t at) {
  uint64_t v;
  memcpy(&v, code + at, sizeof v);
  return v;
}
inline void put_code_ptr(int32_t *code, int32_t at, const void *p) { put_word64(code, at, (uint64_t)(uintptr_t)p); }
inline void *get_code_ptr(const int32_t *code, int32_t at) { return (void *)(uintptr_t)get_word64(code, at); }

// Data-area fields.
inline int32_t data_word(const uint8_t *data, int32_t at) {
  int32_t v;
  memcpy(&v, data + at, sizeof v);
  return v;
}
inline void put_data_word(uint8_t *data, int32_t at, int32_t v) { memcpy(data + at, &v, sizeof v); }
// The bytes of the length-prefixed item at `off` (zero-terminated for texts).
inline const char *item_text(const uint8_t *data, int32_t off) { return (const char *)data + off + 4; }
inline int32_t item_len(const uint8_t *data, int32_t off) { return data_word(data, off); }
// The statement text of the SQL item at `off`.
inline const char *sql_item_text(const uint8_t *data, int32_t off) { return (const char *)data + off + SQL_ITEM_TEXT_AT; }
inline int32_t sql_item_len(const uint8_t *data, int32_t off) { return data_word(data, off + SQL_ITEM_LEN_AT); }
