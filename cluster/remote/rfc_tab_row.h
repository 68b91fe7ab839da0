// The table row routines' door to the remote heap-row calls: a row whose
// store has its major copy on another node is inserted, changed, deleted
// and read there (storage/btree/tab_row.h `TabRowRemoteIf`).
#pragma once

#include <cstdint>

// The node and local store number of the major copy of gstore `gsto_no`;
// true when that node is another one. 847 at level 3 when no live major
// copy is known.
bool rfc_major_elsewhere(uint32_t gsto_no, uint16_t *node, uint32_t *sto_no);

// Fills the door (boot_system step 10, after init_rfc_heap).
void init_rfc_tab_row();
