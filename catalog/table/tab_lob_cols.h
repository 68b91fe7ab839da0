// Large-object columns of table rows: the conversions an insert and an
// update make of a row's BLOB and CLOB cells before the row is stored (a
// value below 512 bytes stays in the row, a longer one becomes an object
// in the column's LOB storage; another row's object is copied), and the
// deletion at commit of the objects a delete or an update leaves behind.
// A rolled-back transaction keeps them. Errors: 71 (level 3) a cell of an
// unknown large-object kind; those of the LOB layer (18, 19, 57, 565).
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct LobCtl;

// slot: the row's partition slot (partition x sub-partitions per partition
// + sub-partition; 0 when unpartitioned), whose stores take new objects.
// A partitioned table's callers hold its partition-extension lock (S).
void try_insert_blob(Table *tab, Record *rec, int flags, int slot);
// The same for a row moved by a table rebuild: a stored object stays where
// it is and the new row names it (the old row's store is dropped whole,
// never row by row, so nothing frees the object).
void try_insert_mblob(Table *tab, Record *rec, int flags, int slot);
void try_update_blob(Table *tab, Record *old, Record *rec, int flags, int slot);
void try_delete_blob(Table *tab, Record *rec);
// The same from the row as stored at pos (a deleting statement's old
// record may not carry the LOB columns).
void try_delete_blob_row(Table *tab, int64_t pos);
// Copies length bytes of src into dst from offset 0 and cuts dst there;
// nothing when both are the same object.
void copy_lob(LobCtl &dst, LobCtl &src, int length, int flags);
// Queues the object's deletion for the commit of the current transaction
// once the statement ends well (delete_lob_at_commit, catalog/lob).
void try_delete_lob_id(int64_t id);
bool row_has_lob_values(const Table *tab, const Record *rec);
// Fills the door through which the value types read stored objects.
void install_lob_values();
