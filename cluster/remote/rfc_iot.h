// Remote index-organised-row operations: the remote form of each local
// iotlet row routine (storage/iot/iot.h), run on the node that holds the
// iotlet's major copy inside a proxy of the caller's transaction. The
// frame is rfc_frame.h; all but 75 begin with the transaction header, the
// changes' replies with the sync report:
//
//   code  stub                     request after the frame                       reply
//   67    rfc_copy_iot_vi          u32 sto, i16 blk, i16 slot, u64 rec_id         value
//   68    rfc_copy_iot_ai          u32 sto, i16 blk, i16 slot, u64 rec_id         value
//   69    rfc_copy_iot_bi          u32 sto, i16 blk, i16 slot, u64 rec_id         value
//   75    rfc_import_iot_row       i32 charset, u32 sto, row, u8 k, key types     rowid, i32 result
//   77    rfc_insert_iot_row       i32 charset, u32 sto, i16 flags, row, u8 k, key types
//                                                                       sync, rowid, i32 result
//   79    rfc_update_iot_row       u32 sto, i16 blk, i16 slot, i16 flags, u64 rec_id, record
//                                                                       sync, i32 result
//   81    rfc_copy_delete_iot_row  u32 sto, i16 blk, i16 slot, i16 flags, u64 rec_id
//                                                                       sync, value, i32 result
//   83    rfc_delete_iot_row       u32 sto, i16 blk, i16 slot, i16 flags, u64 rec_id
//                                                                       sync, i32 result
//
// A row is a whole BRow image (u16 length, bytes), its length the one its
// head gives; the key types a string of k type bytes (below 48). Values,
// rowids and the record as in rfc_heap.h. The position is a hint: the
// target re-finds the row by record id (iot_repos).
//
// Results are the local routines' (0, 47 with rowid position -1 and every
// record-id bit set, 802, 1132); errors they raise come back raised with
// their level and number (268 for a row over 1024 bytes). Malformed
// fields: 570 at level 3.
#pragma once

#include <cstdint>

struct Record;
struct ROWID;
struct ZMVar;

void rfc_copy_iot_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell);
void rfc_copy_iot_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell);
void rfc_copy_iot_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell);
int rfc_import_iot_row(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *key_desc, uint8_t key_num,
                       ROWID &rowid);
int rfc_insert_iot_row(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *key_desc, uint8_t key_num,
                       ROWID &rowid, int flags);
int rfc_update_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, Record *rec,
                       int flags);
int rfc_copy_delete_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell,
                            int flags);
int rfc_delete_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, int flags);

// Registers the receivers of codes 67-69, 75, 77, 79, 81 and 83 and fills
// the iotlet table routines' remote door (with the checks of rfc_iot_chk.h).
void init_rfc_iot();
