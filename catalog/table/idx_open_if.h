// The door to opening an index partition's piece list from its global
// store (the index layer's open_btidx_parti). Filled by: catalog/table/tab_row_ops.cpp
// `install_tab_row_ops` at start-up; until then opening raises 245 and the caller leaves the
// index out (a system table is then scanned sequentially).
#pragma once

struct Index;

using BtIdxOpenFn = void (*)(Index *idx, int parti_no);
void set_btidx_open_fn(BtIdxOpenFn fn);
// The installed function (the start-up check of the doors).
BtIdxOpenFn btidx_open_fn_now();
void open_btidx_parti(Index *idx, int parti_no);
