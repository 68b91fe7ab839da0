// Temporary stores: the rows and index pieces of temporary tables,
// temporary large objects and temporary files. Same Store record as a
// local store (store.h), but in memory only: numbered from 0xC0000000
// (0xC0000000 + (group << 16) + index, group 0 to 16383), kept in groups
// of 65,536 records with their own free list, never written to the
// system space and never logged. Their chunks come from the temporary
// tablespaces; type 5 stores keep their blocks in the temporary-file
// pool (block/lbuff.h), the others in the shared pool.
//
// Records differ from local ones in two points: the copy state is always
// 1 (major), and a chain head's head_tail_no holds its own number until a
// store is appended, then the chain's last store. A free record keeps its
// chunk and space (unless its media-error bit is set) for its next use;
// the free list is last in, first out.
//
// get_store, create_store and append_store reach these through the
// TmpStoreIf door (svc_if.h), which init_tmp_store_mgr fills.
//
// Concurrency: `tmp_sto_spin` guards the free list, the group count and
// group creation; it is a leaf (chunk allocation and block formatting run
// outside it). Lookups take no lock: a group pointer changes once, from
// null to the group (release store, acquire load). A live record belongs
// to its creator, who changes it without a lock.
#pragma once

#include <cstdint>

struct Store;

// Initialises the manager and creates group 0, before any store is
// loaded; fills the TmpStoreIf door. A second call (tests) drops every
// temporary store and group.
void init_tmp_store_mgr();

// Dropping (what drop_store hands on for temporary numbers): the store's
// blocks leave the pools unwritten, its overflow blocks are freed and the
// record goes to the front of the free list keeping its chunk. Nothing
// happens for 0, a number not found, or a record already free.
void drop_tmp_store(uint32_t store_no);
// Drops the chain from `store_no` on, following next_no, up to 0 or a
// number not found.
void drop_tmp_stores(uint32_t store_no);
// Sets the encryptor of the store and of its blocks 0 .. hot_blk_no
// (byte 11); nothing is saved or logged. Error 329 when a block cannot
// be had.
void encry_tmp_store(uint32_t store_no, int encry_id);

// Groups present (tests, views).
int32_t tmp_store_grp_num();
