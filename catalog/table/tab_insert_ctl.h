// Insert controls: concurrent inserts into one partition slot rotate over
// the last `hotspot_num` global stores of the slot's store chain instead
// of all writing to its tail store. A table with `hotspot_num` below 2 has
// none (`insert_ctls` null): its inserts use the chain as it is.
//
// Concurrency: a control's `next` and `stores` are read and changed under
// op_mutex2[slot head store & 0x7f] by the inserts; building and
// re-pointing happen while the table is opened or a change is applied to
// it, before or outside any insert of the table.
#pragma once

#include <cstdint>

struct Table;

struct InsertCtl {
  int32_t num;             // stores in the control (hotspot_num when built)
  int32_t next;            // round-robin counter
  uint32_t *stores;        // num global store numbers, oldest first
};

// At open: one control per slot; chains shorter than hotspot_num get
// stores appended until they have that many. Nothing below 2.
void build_insert_ctls(Table *tab);
// After the chains changed (TRUNCATE): the existing controls re-pointed at
// the chains' last stores, `num` and `next` kept. Nothing without controls.
void rebuild_insert_ctls(Table *tab);
// After a table's stores were replaced elsewhere: chains reloaded,
// controls re-pointed (not for temporary tables), indexes reopened, the
// row count reset.
void reopen_table_stores(Table *tab);

// The store the next insert into `slot` goes to: the control's store at
// `next` mod `num`, `next` advanced; without a control the chain's tail.
uint32_t insert_ctl_store(Table *tab, int slot);
// `full` answered that it has no room: a store appended to the slot's
// chain takes its place (in the control, or as the new tail), unless
// another insert did so already; the store to try next.
uint32_t insert_ctl_extend(Table *tab, int slot, uint32_t full);
