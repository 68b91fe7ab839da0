// Single-node calls on the local stores another node holds, and on two
// node-wide values (the node's role flags, a new database id). Each sender
// takes the target node first; its receiver runs one storage-base
// operation there and answers.
//
// Payloads (little-endian, after the 48-byte call header):
//   code  request                                   reply
//    13   none                                      u32 role flags
//    14   none                                      u32 database id
//    29   u32 store                                 none
//    39   u32 gstore, i32 type, i32 copy state, i32 encryptor
//                                                   u32 new store (0: none)
//    40   u32 store                                 none
//    41   u32 store                                 none
//    42   u32 store                                 u64 lsn (0: no store)
//    43   u32 store, i32 state                      none
//    44   u32 store, i32 copy states (2 bits per copy from bit 0),
//         u16 6 + three u16 nodes, u16 12 + three u32 stores, u64 copy mask
//                                                   none
//    47   u32 store                                 80-byte Store image
//                                                   (zeros: no store)
//    49   u32 store, u16 node                       u8 1 store exists, else 0
//    51   28-byte transaction header, u32 store     u32 committed rows
// Transaction header of code 51 (the caller's current transaction):
//    0 u64 main transaction id   8 u16 main node    10 i16 savepoint
//   12 u32 command number       16 i16 isolation   18 u8 begin not yet
//   registered                  19 u8 command read-only
//   20 u64 command clock
//
// Errors: every sender raises 3/1125 for node 0, a node not alive or one
// that dies during the call, and the receiver's error otherwise, except
// rfc_delay_drop_store (returns quietly for node 0 or a node not alive),
// rfc_set_store_mirror (false on any error up to level 3) and
// rfc_get_store (an all-zero image on any error up to level 3).
//
// Concurrency: senders block their thread until the answer (rfc.h); the
// receivers run on task workers and take the store operations' own locks.
// The receiver of code 39 waits until this node's start-up has loaded its
// stores (my_proc_stage 2), holding its worker meanwhile.
#pragma once

#include <cstdint>

struct Store;

inline constexpr int RFC_GET_NODE_TYPE = 13;
inline constexpr int RFC_ALLOC_DB_ID = 14;
inline constexpr int RFC_DELAY_DROP_STORE = 29;
inline constexpr int RFC_CREATE_STORE = 39;
inline constexpr int RFC_DROP_STORE = 40;
inline constexpr int RFC_ZERO_STORE = 41;
inline constexpr int RFC_GET_STORE_LSN = 42;
inline constexpr int RFC_SET_STORE_STATE = 43;
inline constexpr int RFC_SET_STORE_MIRROR = 44;
inline constexpr int RFC_GET_STORE = 47;
inline constexpr int RFC_REMOVE_DUP_MASK = 49;
inline constexpr int RFC_GET_STORE_ROW_NUM = 51;

inline constexpr int RFC_STORE_TRANS_HEAD_LEN = 28;

uint32_t rfc_get_node_type(uint16_t node);
uint32_t rfc_alloc_db_id(uint16_t node);
void rfc_delay_drop_store(uint16_t node, uint32_t store_no);
uint32_t rfc_create_store(uint16_t node, uint32_t gsto_no, int type, int copy_state, int encry_id);
void rfc_drop_store(uint16_t node, uint32_t store_no);
void rfc_zero_store(uint16_t node, uint32_t store_no);
uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no);
void rfc_set_store_state(uint16_t node, uint32_t store_no, int state);
bool rfc_set_store_mirror(uint16_t node, uint32_t store_no, int states, const uint16_t nodes[3],
                          const uint32_t stores[3], uint64_t mask);
void rfc_get_store(uint16_t node, uint32_t store_no, Store &out);
bool rfc_remove_dup_mask(uint16_t node, uint32_t store_no, uint16_t dup_node);
uint32_t rfc_get_store_row_num(uint16_t node, uint32_t store_no);

// Registers the receivers of codes 13, 29, 39-44, 47, 49 and 51 (14 is the
// catalog's: catalog/core/id_rfc.cpp). At start-up with the gstore calls.
void init_store_rfc();
