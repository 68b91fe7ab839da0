// The value cell `ZMVar`: the 24-byte record in which every SQL and
// procedural value lives (operands and results of operators, functions,
// casts and aggregates, row fields, parameters, variables).
//
// Layout (little-endian, copied byte for byte into rows and messages):
//   offset 0  u32  length word: bits 0-27 length, bits 28-31 value flags
//   offset 4  u32  capacity word: bits 0-27 own-buffer size, 28-31 buffer flags
//   offset 8  8 B  data word: a value of up to 8 bytes, or a pointer to the
//                  value's bytes, to the referenced cell or to an object
//   offset 16 ptr  own buffer (a block of a memory context), or null
//
// The type of the value is never stored: the reader knows it from the
// expression, column or parameter the cell belongs to. Fixed-width scalars
// sit in the data word in machine order; longer values in the own buffer,
// which is reused and only ever replaced by a larger block (growth rule in
// zm_var.cpp).
//
// Entry points: the setters SetData / mcSetData / SetStr / mcSetStr /
// appendStr, the inline idioms below (set NULL, set a scalar, set a truth
// value, read the bytes), var_copy / var_move / var_release, and the wire
// form of a cell between nodes (var_ship_len / var_pack / var_unpack).
//
// Ownership: a cell owns its own buffer (and an object when CF_OWNS_OBJECT
// is set); the cell's owner releases it. Cells are used by one thread.
#pragma once

#include <cstdint>
#include <cstring>

struct MemCtx;

// Value flags, top four bits of the length word.
inline constexpr uint32_t VF_NOT_NULL = 0x80000000u;
inline constexpr uint32_t VF_REF = 0x40000000u;
inline constexpr uint32_t VF_OUT_OF_LINE = 0x20000000u;
inline constexpr uint32_t VF_OBJECT = 0x10000000u;
inline constexpr uint32_t VAR_LEN_MASK = 0x0FFFFFFFu;
inline constexpr uint32_t VAR_MAX_LEN = 0x0FFFFFFFu;  // 268,435,455

// Buffer flags, top four bits of the capacity word.
inline constexpr uint32_t CF_DELETED = 0x80000000u;
inline constexpr uint32_t CF_OWNS_OBJECT = 0x40000000u;
inline constexpr uint32_t CF_GLOBAL = 0x10000000u;
inline constexpr uint32_t VAR_CAP_MASK = 0x0FFFFFFFu;

struct ZMVar {
  uint32_t len;
  uint32_t cap;
  union {
    uint64_t u64;
    int64_t i64;
    int32_t i4;
    int16_t i2;
    int8_t i1;
    uint8_t b[8];
    char c[8];
    float r4;
    double r8;
    void *ptr;
    char *str;
    ZMVar *ref;
  } data;
  char *buf;
};
static_assert(sizeof(ZMVar) == 24);

// --- Reading ---------------------------------------------------------------

inline bool var_is_null(const ZMVar *v) { return !(v->len & VF_NOT_NULL); }
inline uint32_t var_len(const ZMVar *v) { return v->len & VAR_LEN_MASK; }
inline uint32_t var_cap(const ZMVar *v) { return v->cap & VAR_CAP_MASK; }
// Address of the value's bytes: the data word itself, or what it points at.
inline const char *var_ptr(const ZMVar *v) {
  return (v->len & VF_OUT_OF_LINE) ? (const char *)v->data.ptr : v->data.c;
}
inline char *var_ptr(ZMVar *v) {
  return (v->len & VF_OUT_OF_LINE) ? (char *)v->data.ptr : v->data.c;
}
// The cell a reference cell stands for (the cell itself when it is none).
inline ZMVar *var_deref(ZMVar *v) {
  while (v->len & VF_REF) v = v->data.ref;
  return v;
}
// A fixed-width value of type T, inline or out of line.
template <class T>
inline T var_get(const ZMVar *v) {
  T x;
  memcpy(&x, var_ptr(v), sizeof x);
  return x;
}

// --- Inline idioms ---------------------------------------------------------

// NULL: the other value flags and the whole capacity word are kept.
inline void var_set_null(ZMVar *v) {
  v->len &= (VF_REF | VF_OUT_OF_LINE | VF_OBJECT);
  v->data.u64 = 0;
}

// An inline scalar of `width` bytes; the own buffer stays for later use.
// The whole data word is written so no stale byte follows the value.
template <class T>
inline void var_set_scalar(ZMVar *v, T x) {
  v->data.u64 = 0;
  memcpy(v->data.b, &x, sizeof x);
  v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | (uint32_t)sizeof x;
}

// A value of `len` bytes at `p` that the cell does not own (a field of a
// stored row, say): up to 8 bytes copied inline, longer ones pointed at.
// The length word is written whole; the capacity word is left alone.
inline void var_point_bytes(ZMVar *v, const void *p, uint32_t len) {
  v->data.u64 = 0;
  if (len <= 8) {
    memcpy(v->data.b, p, len);
    v->len = VF_NOT_NULL | len;
  } else {
    v->data.ptr = const_cast<void *>(p);
    v->len = VF_NOT_NULL | VF_OUT_OF_LINE | len;
  }
}

// Truth values: 1 true, 0 false, unknown is the low 32 bits all ones (the
// first byte reads -1). A truth-value cell is never NULL.
inline constexpr uint8_t BOOL_UNKNOWN = 0xFF;
inline void var_set_bool(ZMVar *v, int truth) {
  v->data.u64 = (uint8_t)truth;  // first byte, the rest cleared (little-endian)
  v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | 1u;
}
inline void var_set_unknown(ZMVar *v) {
  v->data.u64 = 0xFFFFFFFFu;
  v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | 1u;
}

// --- Setters (zm_var.cpp) ---------------------------------------------------
// Each sets VF_NOT_NULL, keeps VF_REF and VF_OBJECT, and sets or clears
// VF_OUT_OF_LINE. A length above VAR_MAX_LEN (for SetStr, a length whose
// two terminator bytes would not fit the capacity field) raises error 963
// at level 3 instead of spilling into the flag bits; out of memory raises
// error 64.

void SetData(ZMVar *v, const void *bytes, uint32_t len);
void mcSetData(MemCtx *mem, ZMVar *v, const void *bytes, uint32_t len);
// Text followed by two zero bytes outside the length; up to 6 bytes inline.
void SetStr(ZMVar *v, const char *bytes, uint32_t len);
void mcSetStr(MemCtx *mem, ZMVar *v, const char *bytes, uint32_t len);
// Appends to the value already in the cell; the result is always out of
// line. Neither sets nor clears VF_NOT_NULL, writes no terminator.
void appendStr(ZMVar *v, const char *bytes, int len);
// Makes the own buffer hold at least `need` bytes by the growth rule
// (preserving nothing) and returns it; for producers that write in place.
char *var_reserve(ZMVar *v, uint32_t need);
// Sets the length of a value just written into the own buffer.
void var_set_buf_len(ZMVar *v, uint32_t len);
// Raises error 963 when `len` does not fit the 28-bit length field.
void var_check_len(uint64_t len);

// --- Whole-cell operations --------------------------------------------------

// The generic cell copy: object cells are deep-copied (the procedural
// runtime's clone hook), other values copied by the SetData rule.
void var_copy(ZMVar *dst, const ZMVar *src);
// The target takes all 24 bytes; the source keeps no buffer and no object.
void var_move(ZMVar *dst, ZMVar *src);
// Frees the own buffer (or the owned object) and zeroes the cell.
void var_release(ZMVar *v);

// Objects belong to the procedural runtime, which installs these at start.
// Filled by: pl/pl_doors.cpp `pl_fill_doors` (every slot).
struct VarObjHooks {
  void (*free_obj)(void *obj);
  void *(*clone_obj)(const void *obj, MemCtx *mem);
};
void set_var_obj_hooks(const VarObjHooks *hooks);
// A deep copy of `obj` in `mem` through the installed clone hook; error 245
// while none is installed.
void *var_clone_obj(const void *obj, MemCtx *mem);

// --- Wire form between nodes -----------------------------------------------
// The 24 bytes, then the value bytes when the cell is not NULL and out of
// line. The receiver drops the pointers: capacity 0 keeping CF_DELETED
// (never CF_OWNS_OBJECT: the sender's object is not its own), a fresh own buffer of exactly the length for values over
// 8 bytes (current memory context), shorter values brought inline.
uint32_t var_ship_len(const ZMVar *v);
uint32_t var_pack(const ZMVar *v, char *out);
// Reads one cell from `in` (at most `avail` bytes); returns the bytes
// consumed, or 0 when the input is short or the cell is impossible (a
// reference cell, or an inline value longer than 8 bytes).
uint32_t var_unpack(const char *in, uint32_t avail, ZMVar *v);
