// The split of a full iotlet between nodes: the inserter asks the acting
// master of the iotlet's group (84), the master has the node of the
// iotlet's major copy halve its rows into the two new global stores (86).
// Neither carries a transaction header; the halving runs in the worker's
// own transaction.
//
//   code  stub                  request                                        reply
//   84    rfc_sys_split_iotlet  i32 db, tab, idx, parti; u32 head, gsto,
//                               split_num; i32 copy_num, k; key types          -
//   86    rfc_split_iotlet      i32 charset, u32 sto, first and second raw
//                               (88 bytes each), i32 k, key types              the new piece's descriptor
//
// Key types are a data run of k bytes. The reply of 84 comes once the
// master's split (sys_split_iotlet, catalog/table/bt_split.h) is done and
// announced; its receiver is the catalog's (bt_split_call.cpp). The reply
// of 86 is the descriptor of `second`'s iotlet as a data run of its
// absolute length. The receiver of 86 streams the halves to every live
// copy of the two new stores over pipe 30 (split_iotlet_pipes,
// rpc_iot_build.h).
#pragma once

#include <cstdint>

struct GStore;

inline constexpr int RFC_SYS_SPLIT_IOTLET = 84;
inline constexpr int RFC_SPLIT_IOTLET = 86;

void rfc_sys_split_iotlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                          uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc);
// The descriptor in the caller's current memory context.
uint8_t *rfc_split_iotlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                          const uint8_t *key_desc);
// Registers the receiver of 86.
void init_rfc_iot_split();
