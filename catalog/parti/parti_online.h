// `set_parti_online`: ALTER TABLE's partition online / offline action.
// Sets ONLINE of the partition's SYS_PARTIS row in the caller's
// transaction; ALTER TABLE then closes the cached table and sends the
// change notice, so the table opens again with the new state (sequential
// scans skip the partitions whose `parti_online` bit is clear).
// Errors: 191 the name is no table of the session's current schema, 168
// no ALTER privilege on it, 321 the table has no partition of that name
// (catalog name rule).
#pragma once

#include <cstdint>

void set_parti_online(int32_t db, const char *tab_name, const char *parti_name, bool online);
