// Row images: the flat byte forms in which rows are stored, sorted, hashed
// and shipped: `SRow` (self-describing), heap `Row`, index-organised `BRow`
// and the hash row; their builders and the readers of their fields.
//
// SRow (multi-byte fields big-endian):
//   off            size         field
//   0              1            head 0: bits 7-6 low two bits of the column
//                               count n; bit 5 wide offsets; bit 3
//                               compressed (stored rows only); bits 4, 2, 1,
//                               0 belong to Row / BRow and are 0 here
//   1              1            head 1: bits 9-2 of n (n <= 1023)
//   2              ceil(n/8)    null bitmap, bit (i mod 8) of byte i/8
//   2+ceil(n/8)    n*w          offsets, w = 2 when D >= 256 else 1; entry 0
//                               is D, entry i (i >= 1) the start of field i
//   ...            D            data area, fields in column order
// Field i spans [entry i, entry i+1) (field 0 from 0, the last field to D).
//
// Row (stored heap row):
//   0   8  undo address of the before image, i64 little-endian, -1 none
//   8   6  writer transaction id, low 48 bits, big-endian
//   14  3  lid: low 24 bits of the last writer's / locker's id, big-endian
//   17  1  spare, 0
//   18  .. SRow; head 0 also carries bit 0 deleted, bit 2 continued, bit 3
//          compressed (compressed layout in row_compress.h)
// A continued row's slot holds the first (slot length - 8) bytes of the
// image followed by the little-endian 64-bit position of the next piece
// (store bits 63-32, 0 = the row's own store; block 31-16; slot 15-0).
//
// BRow (index-organised row):
//   0   6  record id, 48 bits big-endian
//   6   8  undo address, i64 little-endian, -1 none
//   14  6  writer transaction id, low 48 bits big-endian
//   20  3  lid, 24 bits big-endian; 0 not locked
//   23  1  spare, 0
//   24  .. SRow; head 0 bit 0 delete mark, bit 1 minimum row of a leaf
//
// Hash row: 0 u64 link word, 8 u32 hash code (both zero when built), 12 SRow.
//
// No image exceeds ROW_MAX_LEN bytes (head included); builders raise error
// 230 at level 3 before allocating anything. Builders of stored images
// (Row, compressed Row, BRow) allocate 8 zero bytes beyond the image's end
// for the overflow writers' last link.
//
// Concurrency: builders touch only their inputs and the calling thread's
// memory; no locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/zm_var.h"

struct MemCtx;
struct SGACtl;

// The images are plain bytes; these tags keep their kinds apart.
struct SRow;
struct Row;
struct BRow;

// A record: the kind word, a column count and one cell per column. The
// same value is the DML row and the procedural language's record (kind
// UDT_REC_TAG), so trigger and DML code read PL records without a copy.
// The cells may live elsewhere (a caller's array) or right after the head.
inline constexpr int32_t UDT_REC_TAG = 1003;
struct Record {
  int32_t kind = UDT_REC_TAG;
  uint16_t col_num = 0;
  ZMVar *vals = nullptr;
  Record() = default;
  Record(uint16_t n, ZMVar *v) : col_num(n), vals(v) {}
};

// Column attributes the heap builder reads (one per table column), as the
// table layer describes a table's columns to it.
struct RowColDef {
  const char *name;
  int32_t type_id;
  bool varying;
  bool not_null;
  bool is_serial;
  bool deleted;
  int32_t scale;       // SCALE word
  int32_t preset_len;  // preset byte length; 0 for variable and VARYING
  bool is_label = false;  // the security-label column of a policy-bound table
};
struct RowTabDef {
  int col_num;
  const RowColDef *cols;
  bool row_transfer;  // a rebuild is moving rows into the table
  uint64_t sess_label = 0;  // the session's security label (label columns only)
};

inline constexpr int ROW_MAX_LEN = 59999;
inline constexpr int ROW_HEAD_LEN = 18;
inline constexpr int BROW_HEAD_LEN = 24;
inline constexpr int HROW_HEAD_LEN = 12;
inline constexpr int ROW_TAIL_PAD = 8;  // zero bytes beyond a stored image
inline constexpr int SROW_MAX_COLS = 1023;

// Head byte 0 bits.
inline constexpr uint8_t SR_WIDE = 0x20;
inline constexpr uint8_t SR_COMPRESSED = 0x08;
inline constexpr uint8_t ROW_DELETED = 0x01;
inline constexpr uint8_t ROW_CONTINUED = 0x04;
inline constexpr uint8_t BROW_DELETED = 0x01;
inline constexpr uint8_t BROW_MIN_ROW = 0x02;

// The changed mark of a record cell (capacity word): the statement assigned
// the column, possibly NULL.
inline constexpr uint32_t CF_CHANGED = 0x20000000u;

// Object tags of user-defined-type values and large-object kinds.
inline constexpr int32_t UDT_OBJ_TAG = 1001;
inline constexpr int32_t UDT_VARRAY_TAG = 1004;
inline constexpr int32_t UDT_NTAB_TAG = 1005;
inline constexpr int32_t LOB_INLINE = 40;
inline constexpr int32_t LOB_BY_PTR = 42;
inline constexpr int32_t LOB_BY_PTR_OWNED = 43;

// --- Readers (pointers at the SRow's first byte) -----------------------------

inline const uint8_t *srow_bytes(const SRow *s) { return (const uint8_t *)s; }
inline uint8_t *srow_bytes(SRow *s) { return (uint8_t *)s; }
inline int srow_col_num(const uint8_t *s) { return s[1] * 4 + (s[0] >> 6); }
inline int srow_off_width(const uint8_t *s) { return (s[0] & SR_WIDE) ? 2 : 1; }
inline int srow_null_len(int n) { return (n + 7) / 8; }
inline int srow_head_len(const uint8_t *s) {
  int n = srow_col_num(s);
  return 2 + srow_null_len(n) + n * srow_off_width(s);
}
// Data length D (0 for a row of no columns, whose data area the reader
// cannot size from the image alone).
int srow_data_len(const uint8_t *s);
// Total length of an uncompressed SRow.
inline int srow_len(const uint8_t *s) { return srow_head_len(s) + srow_data_len(s); }
inline bool srow_is_null(const uint8_t *s, int i) { return (s[2 + i / 8] >> (i % 8)) & 1; }
// Field i of an uncompressed SRow: its bytes and length; false when null.
bool srow_field(const uint8_t *s, int i, const uint8_t **data, int *len);

// Stored length of a Row: 28 + K when compressed, else 18 + its SRow.
int row_len(const Row *r);
inline const uint8_t *row_srow(const Row *r) { return (const uint8_t *)r + ROW_HEAD_LEN; }
inline bool row_is_continued(const Row *r) { return row_srow(r)[0] & ROW_CONTINUED; }
// The next piece of a continued row, from the last 8 bytes of its slot.
inline int64_t row_cont_next(const uint8_t *slot, int slot_len) {
  int64_t pos;
  memcpy(&pos, slot + slot_len - 8, 8);
  return pos;
}
inline int brow_len(const BRow *r) {
  return BROW_HEAD_LEN + srow_len((const uint8_t *)r + BROW_HEAD_LEN);
}

// --- Builders -----------------------------------------------------------------

// Sum of the cells' data bytes (objects by their packed or inline length).
int count_vars_len(ZMVar *vals, int n);

SRow *make_srow(ZMVar *vals, int n, int &len);
SRow *make_srow(MemCtx *ctx, Record *rec);
// Into `out`: inline when the image is at most 8 bytes, else the cell's own
// buffer (grown to twice the need when too small).
SRow *make_srow(ZMVar *vals, int n, ZMVar *out);
// Into buf when its capacity (len on entry) suffices, else a new block of
// the current context; len receives the image length. Exactly the values'
// bytes (the rows sent to other nodes).
SRow *make_srow(ZMVar *vals, int n, char *buf, int &len);
void build_srow(ZMVar *vals, int n, SRow *out);
// head_len and data_len as the caller computed them (count_vars_len); no
// length check.
void build_srow(ZMVar *vals, int n, SRow *out, int head_len, int data_len);

Row *make_heap_row(MemCtx *ctx, const RowTabDef *tab, Record *rec, bool compress);
Row *make_heap_row(MemCtx *ctx, Record *rec, bool compress);
BRow *make_iot_row(MemCtx *ctx, Record *rec);
// Completes rec from old (columns neither set nor marked changed take the
// old bytes; old must outlive the new image's building), then builds.
BRow *make_iot_row(MemCtx *ctx, BRow *old, Record *rec);
// Null when the operator's work memory gives none.
uint8_t *make_hash_row(SGACtl &sga, Record *rec);
uint8_t *make_hash_row(MemCtx *ctx, Record *rec);

// --- User-defined-type values -------------------------------------------------
// The procedural runtime sizes and packs object, varray and nested-table
// values; it installs these when it starts. Until then such a value raises
// error 245.
// Filled by: pl/values/value_doors.cpp `install_value_doors` (every slot).
struct RowUdtIf {
  uint32_t (*udt_len)(void *obj);
  void (*pack_udt)(void *obj, char *dst, int len);
  void (*free_obj)(void *obj);
};
void set_row_udt_if(const RowUdtIf &udt);
