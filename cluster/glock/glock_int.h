// Internals shared by the global-lock files: the master's messages out,
// the mirror record of a grant and the master table's start.
#pragma once

#include <cstdint>

#include "cluster/glock/glock.h"

// Posts a message of `kind` whose body (from byte 24) is `body` to node.
void glock_post(uint16_t node, int kind, const uint8_t *body, int body_len);
// Is the mirror master set and alive.
bool glock_mirror_up();
// Records a grant on the mirror (remote call 150); skipped without a
// mirror, its errors swallowed. Called under glock_tab_spin.
void glock_sync_mirror(uint16_t node, uint64_t id, int mode);
// Calls fn for every mode every owner record of the master table holds,
// bucket by bucket, entry by entry, modes ascending.
using GlockOwnerFn = void (*)(void *ctx, uint16_t node, uint64_t id, int mode);
void glock_each_owner_mode(GlockOwnerFn fn, void *ctx) REQUIRES(glock_tab_spin);
// Empties the master table (size buckets) and its free lists.
void glock_master_init(int size) EXCLUDES(glock_tab_spin);
// Starts the requesting side: fills storage/txn/glock_if.h.
void glock_node_init();
// Ends the service thread's loop after the message in hand (tests; at
// shutdown the loop also ends on g_b_exiting).
void glock_srv_stop();
