// Large-object access: LOBs in chains of global LOB stores, found by the
// position of their first unit (their id). The first unit holds the
// 120-byte control record (storage/lob/loblet.h) and then the first
// content bytes: content byte k lies in unit (k + 120) / U at offset
// (k + 120) mod U (U = the section's data room). Units 0-7 are listed in
// the record, then a single-indirect section (E entries), a double root
// (E sections) and a triple root (E double roots).
//
// Every primitive goes to the major copy of the unit's global store, on
// this node or through the remote LOB calls (cluster/remote/rfc_loblet.h:
// data by pipe, allocations of 100 units or more by pipe); an answer 1132
// (not the major) refreshes the store's entry and repeats, and so, once,
// does a copy the entry names that is not there (847: the entry outlived
// the store on a node not listening on its owner). Units taken on
// another node have no undo there: a rollback leaves them in use. A
// deletion at commit frees only the units of stores whose major copy is
// on this node (their records go to this node's log).
//
// Errors (level 3): 18 no units to be had (units taken for the call go
// back first); 19 a truncation past the allocated capacity; 57 a write
// whose end passes 4,294,967,295 bytes or the index's reach; 565 no
// version of a control record or unit visible to the reader.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/lob/loblet.h"

inline constexpr uint32_t LOB_MAX_LEN = 0xFFFFFFFFu;

// The version of the record the current transaction may use; for_update
// claims it for writing (waiting for another writer). A global store with
// no node zeroes ctl.
void open_lob(LobCtl &ctl, int64_t id, bool for_update);
// A new LOB of len bytes in the chain of gsto (bytes may be null with len
// 0); ctl gets its record.
void create_lob(LobCtl &ctl, uint32_t gsto, const char *src, int len, int flags);
// Copies min(len, length - offset) bytes from offset (0 at or past the
// end); the number copied.
int read_lob(const LobCtl &ctl, uint32_t offset, char *buf, int len);
int read_lob(int64_t id, uint32_t offset, char *buf, int len);
// Writes len bytes at offset (lowered to the length: no gaps), adding
// units; the length in ctl grows, saving it is the caller's (trunc_lob).
int write_lob(LobCtl &ctl, uint32_t offset, const char *data, int len, int flags);
void trunc_lob(LobCtl &ctl, uint32_t new_len, int mode);
void trunc_lob(int64_t id, uint32_t new_len, int mode);
// Every unit and index section of the LOB (base positions, units first).
void lob_sections(const LobCtl &ctl, std::vector<uint64_t> &out);
// Gives every unit and index section of the LOB back at once.
void delete_lob(LobCtl &ctl);
void delete_lob(int64_t id);
// Deletes the LOB with the commit of the current transaction (nothing
// when it does not commit): its sections are listed now (the LOB claimed
// for writing), logged just before the commit record and given back after
// it, and a recovery finishes a giving back that a crash cut
// (storage/lob/loblet.h). Dropped by a rollback to a savepoint made before
// the call, or of the statement: call it once the statement has ended well.
void delete_lob_at_commit(int64_t id);

// Units a LOB of len bytes takes; the most units the index reaches.
uint32_t lob_units_for(uint64_t len);
uint64_t lob_max_units();
