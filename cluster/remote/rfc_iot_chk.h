// Remote key checks on index-organised tables: the unique and parent
// checks of one iotlet (storage/iot/iot.h iot_check_ukey, iot_check_fkey)
// run on the node of its chosen copy inside the caller's transaction, so
// delete marks are judged by the caller's transaction and isolation level.
//
//   code  stub            request after the transaction header            reply
//   72    rfc_iot_chk_uk  i32 charset, u32 sto, key image, values, i16 k  i32 count
//   73    rfc_iot_chk_fk  the same                                        i32 count
//
// Key image: a u16 length 32 n + 8, then i32 n, 4 bytes 0, and per value a
// 32-byte slot: i32 type id, i32 comparison override (0 compare; else the
// outcome for that column), u32 length word (low 28 bits the length; 0x80
// in the top byte not NULL, 0x20 out of line), then 20 bytes whose data
// word (8 at slot offset 16) holds an inline value; pointer words are sent
// as zeros. After the image, for each out-of-line value in order, a u16
// length and its bytes. k is the number of key columns of the table.
//
// The count is the rows carrying the key, capped at 2. A store not in use
// on the target raises 847 at level 7 (the caller refreshes its copy map
// and asks again); malformed fields raise 570 at level 3.
#pragma once

#include <cstdint>

struct Key;

int rfc_iot_chk_uk(uint16_t node, uint32_t sto_no, const Key *key, int key_num);
int rfc_iot_chk_fk(uint16_t node, uint32_t sto_no, const Key *key, int key_num);

// Registers the receivers of codes 72 and 73.
void init_rfc_iot_chk();
