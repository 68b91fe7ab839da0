// Notice 51: a partition added to an interval table, sent to the other
// nodes that cache the table once its catalog rows are committed.
//
// Payload (rfc_msg.h encoding): i32 db, i32 table, i32 position of the
// new partition, i32 partition count it was made from, text name, text
// bound, i32 n and n i32 ids of the local indexes that got a list, i32 m
// and m u32 global store numbers of the new partition's stores.
//
// A receiver that caches the table closes it; its next use opens it from
// the committed catalog rows. Errors up to level 3 are
// logged by the call and passed over: the partition is already committed.
#pragma once

#include <cstdint>

struct Table;

inline constexpr int RMC_EXTEND_PARTI = 51;

void rmc_extend_parti(const Table *tab, int32_t pos, int32_t old_num, const char *name, const char *bound,
                      uint32_t gsto_no);

// Registers the receiver of 51.
void init_parti_notice();
