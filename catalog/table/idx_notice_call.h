// Notices of a distributed index build to the nodes that take part: 48
// opens the table without a lock and loads the index, 49 sets an index's
// validity. Both name a node list; a listed node out of service raises
// 3/1125 before anything is sent, and every error a node answers is
// raised once all have answered. A receiver that fails closes its cached
// table (its next use reloads it) before it answers the error.
//
// Payloads (rfc_msg.h encoding): 48: i32 charset id, i32 db, i32 table,
// i32 index, i8 modifying (1 while the sender changes the table's
// columns: the cached table is closed first, and the one opened anew
// refuses later opens with 1280); 49: i32 charset id, i32 db, i32 table,
// i32 index, u8 valid. A receiver reads the charset id against the
// registry (570).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int RMC_NLOCK_OPEN_TABLE = 48;
inline constexpr int RMC_SET_INDEX_VALID = 49;

void rmc_nlock_open_table(const std::vector<uint16_t> &nodes, int32_t db, int32_t tab_id, int32_t idx_id,
                          bool modifying);
void rmc_set_index_valid(const std::vector<uint16_t> &nodes, int32_t db, int32_t tab_id, int32_t idx_id,
                         bool valid);

// Registers the receivers of 48 and 49.
void init_idx_notice_calls();
