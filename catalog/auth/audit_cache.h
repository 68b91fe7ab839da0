// The audit cache: the audit definitions (SYS_AUDIT_DEFS rows) of every
// open database, one entry per (database, user, object), each holding the
// definition's mask of two bits per audit type (bit 2t: record successes
// of type t, bit 2t+1: failures).
//
// Keys are unsigned 32-bit with wrap-around: ((user * 8) ^ (db * 357)) | obj.
// A key's partition is key mod the partition count, its chain key mod the
// partition's bucket count; an entry is the exact triple. Each partition has
// its own mutex; no call holds two at once, so a lookup that walks several
// levels may see one before and another after a concurrent change. Entries
// live in cata_mem and are freed when their mask becomes 0.
#pragma once

#include <cstdint>

inline constexpr int AUDIT_MAX_PARTS = 256;

// Boot (bucket_count = 1024 / cata_parti_num, parts = cata_parti_num).
// False when parts is outside 1..256 or bucket_count below 1. A second
// call frees what the first made (tests).
bool init_audit_mgr(int bucket_count, int parts);

// The setting (0 nothing, 1 successes, 2 failures, 3 both) that applies to
// an operation of `audit_type` by `user` on `obj`: the first non-zero pair
// of the database, user, object and user-and-object levels; the object
// levels only for types 16 to 19 and 21. Allocates nothing.
int find_audit_def(int db, int32_t user, int32_t obj, int audit_type);

void cache_add_audit(int db, int32_t user, int32_t obj, uint64_t bits);
// Clears bits; an entry left with no bits is unlinked and freed; an absent
// entry is ignored.
void cache_remove_audit(int db, int32_t user, int32_t obj, uint64_t bits);
// Every entry of the database (database dropped or taken offline).
void cache_remove_db_audit(int db);
// Every entry of a user of db, at the user and the user-and-object levels
// (the user dropped on another node).
void cache_remove_user_audit(int db, int32_t user);
// The entry's whole mask, 0 when absent (tests and listings).
uint64_t cache_get_audit(int db, int32_t user, int32_t obj);
