// The catalog cursor's door to every row of a store kept on another node,
// read there in the caller's transaction (the executor's remote store
// scan). Each row reaches `sink` as one SRow image of the table's columns,
// then ROWID and ROWVER, valid until the sink returns. Until the door is
// filled such a store raises 245.
#pragma once

#include <cstdint>

struct Table;

using CScanRowSink = void (*)(void *arg, const uint8_t *srow, int len);
// Filled by: exec/scan/useq_rpc.cpp `init_useq_rpc`.
using CScanRemoteSeqFn = void (*)(uint16_t node, uint32_t store_no, Table *tab, CScanRowSink sink, void *arg);
void set_cscan_remote_seq_fn(CScanRemoteSeqFn fn);
// The installed function (the start-up check of the doors).
CScanRemoteSeqFn cscan_remote_seq_fn_now();
