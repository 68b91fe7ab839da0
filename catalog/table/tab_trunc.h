// Emptying an open table or index by truncating its global stores instead
// of deleting rows: every index slot's chain, every data store of every
// partition slot and the large-object stores are cut back to their empty
// head store (at the store's master, cluster/gstore/gcall.h), the index
// slots are opened again and the table's row counter is reset. The
// truncation is not part of any transaction: the caller holds the table
// locked X (or privately) and relies on it being empty and usable when the
// routine returns.
//
// Locks: each index slot is opened again by `open_index_parti`, under the
// global S lock on its chain and the global IX lock on the table's index
// lock, released right after.
#pragma once

struct Table;
struct Index;

// Every partition and sub-partition slot of the index. False when a slot's
// list did not open again (the index is then also marked unusable): a
// build must not run over it before `reopen_index_partis` opened it.
bool truncate_index(Index *idx);
// The sub-partition slots of one partition; false as above.
bool truncate_index_parti(Index *idx, int parti_no);
// Indexes first (an ordinary table waits 3 seconds before each one, so
// that index work still in flight on other nodes drains), then the data
// and large-object stores; the other nodes are told (notice 35) unless
// the table is temporary. `flag` is not used.
void truncate_table(Table *tab, bool flag);
