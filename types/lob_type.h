// BLOB (34) and CLOB (32) values. A cell refers to a large-object record
// (`Blob`): 0 the 24-bit kind (little-endian), 3 the CLOB's character-set
// registry number (0: the database's), 4 u32 byte length, 8 by kind: 34
// the 64-bit id of a stored object, 40 the bytes themselves (the record
// is 8 + length bytes), 42 and 43 the address of the bytes. The cell
// either has VF_OBJECT with the record's address, or (a value read from a
// row) holds the record's bytes themselves.
//
// Stored objects are read through a door the large-object layer fills
// when it starts (set_lob_val_if); until then reading one raises 245.
#pragma once

#include <cstdint>
#include <string>

struct ZMVar;
struct DBC;

inline constexpr uint32_t BLOB_STORED = 34, BLOB_INLINE = 40, BLOB_BY_PTR = 42, BLOB_BY_PTR_OWNED = 43;
inline constexpr uint32_t BLOB_REC_LEN = 16;

// Filled by: catalog/table/tab_lob_cols.cpp `install_lob_values` (every
//  slot).
struct LobValIf {
  // Current length of a stored object, as the reader sees it.
  uint32_t (*length)(int64_t id);
  // Reads up to len bytes from offset; the number read.
  int (*read)(int64_t id, uint32_t offset, char *buf, int len);
};
void set_lob_val_if(const LobValIf &vif);
// The installed table (the start-up check of the doors).
LobValIf lob_val_if_now();

// The record a LOB cell refers to; null for NULL or a cell without one.
const uint8_t *lob_record(const ZMVar *v);
uint32_t lob_rec_kind(const uint8_t *rec);
uint32_t lob_rec_len(const uint8_t *rec);
int64_t lob_rec_id(const uint8_t *rec);
// The whole content of a record.
std::string lob_rec_bytes(const uint8_t *rec);
// Makes the cell a kind-43 value of a copy of the bytes (current memory
// context), character-set byte cs.
void set_mem_lob(ZMVar *v, const void *bytes, uint32_t len, uint8_t cs);

// The bytes of a LOB value: kind 40 its inline bytes, 42 and 43 their
// pointer; a stored object (34) is read into memory first and the cell
// becomes a kind-43 value of its content, with its length. Null for an
// empty stored object (the cell unchanged) and for other values.
const char *LobDPtr(ZMVar *v);

void lob_length(ZMVar *a, ZMVar *r);
void lob_compare(ZMVar *a, ZMVar *r);
void lob_equ(ZMVar *a, ZMVar *r);
void lob_ne(ZMVar *a, ZMVar *r);
void create_empty_lob(ZMVar *a, ZMVar *r);
void bin2lob(ZMVar *v, int32_t ps, ZMVar *r);
void lob2bin(ZMVar *v, int32_t ps, ZMVar *r);
void str2clob(ZMVar *v, int32_t ps, ZMVar *r);
void clob2str(ZMVar *v, int32_t ps, ZMVar *r);
void clob_len(ZMVar *a, ZMVar *r);
void clob_blen(ZMVar *a, ZMVar *r);
void clob_contain_str(ZMVar *a, ZMVar *r);
void clob_to_nstr(ZMVar *a, ZMVar *r);
int blob_output(ZMVar *v, DBC *sess);
int clob_output(ZMVar *v, DBC *sess);
