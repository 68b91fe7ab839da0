// Remote heap-row operations: the thin remote form of each local heap-row
// routine (storage/heap/heap.h, heap_read.h), run on the node that holds
// the store's major copy inside a proxy of the caller's transaction. The
// frame is rfc_frame.h; after it (all but 74 begin with the transaction
// header; the changes' replies begin with the sync report):
//
//   code  stub                      request after the frame          reply
//   64    rfc_copy_heap_vi          u32 sto, i16 blk, i16 slot        value
//   65    rfc_copy_heap_ai          u32 sto, i16 blk, i16 slot        value
//   66    rfc_copy_heap_bi          u32 sto, i16 blk, i16 slot        value
//   74    rfc_import_heap_row       u32 sto, i32 flags, row, i32 pctfree   rowid, i32 result
//   76    rfc_insert_heap_row       u32 sto, row, i16 pctfree, i16 flags   sync, rowid, i32 result
//   78    rfc_update_heap_row       u32 sto, i16 blk, i16 slot, record, i16 flags   sync, i32 result
//   80    rfc_copy_delete_heap_row  u32 sto, i16 blk, i16 slot, i16 flags   sync, value, i32 result
//   82    rfc_delete_heap_row       u32 sto, i16 blk, i16 slot, i16 flags   sync, i32 result
//
// A row and a value are a u16 length and the bytes (value length 0: NULL
// for 64-66, an empty not-NULL value for 80). A rowid is u64 position, u64
// record id. A record: i16 field_num, i16 sent_num, then per field that is
// marked changed or has a length: i16 number, u8 changed, u8 null, and
// either the value (null 0) or a u16 length (null 1). Receivers use rows
// and values over 8 bytes in place in the joined request.
//
// Results are the local routines' (0, 47, 802, 1132 ...); errors they
// raise come back raised with their level and number.
#pragma once

#include <cstdint>

struct Record;
struct Row;
struct ROWID;
struct ZMVar;

void rfc_copy_heap_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
void rfc_copy_heap_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
void rfc_copy_heap_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
int rfc_import_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags);
int rfc_insert_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags);
int rfc_update_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags);
int rfc_copy_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell, int flags);
int rfc_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, int flags);

// Registers the receivers of codes 64-66, 74, 76, 78, 80 and 82.
void init_rfc_heap();
