// Internals shared by the global-lock files: the master's messages out,
// the mirror record of a grant and the master table's start.
#pragma once

#include <cstdint>

#include "cluster/glock/glock.h"

// Posts a message of `kind` whose body (from byte 24, at most 24 bytes) is
// `body` to node; queued while a GlockOutbox is open on the thread.
void glock_post(uint16_t node, int kind, const uint8_t *body, int body_len);
// Is the mirror master set and alive.
bool glock_mirror_up();
// Records a grant on the mirror (remote call 150); skipped without a
// mirror, its errors swallowed. Queued like glock_post.
void glock_sync_mirror(uint16_t node, uint64_t id, int mode);

// Grants, revokes, requests and mirror records are decided under a
// lock-table stripe or glock_tab_spin but must not be sent there: a full
// send window (or the mirror's remote call) would stall every lock request
// of the node behind that lock. An outbox is opened before those locks are
// taken; what is posted meanwhile is queued on the thread, in order, and
// sent by flush() or when the outermost outbox of the thread closes, after
// the locks are gone. flush() sends only from the outermost outbox; call it
// once the locks are released and before the thread waits for an answer.
class GlockOutbox {
 public:
  GlockOutbox();
  ~GlockOutbox();
  GlockOutbox(const GlockOutbox &) = delete;
  GlockOutbox &operator=(const GlockOutbox &) = delete;
  void flush();
};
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
