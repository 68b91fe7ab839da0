// Internal to pipe/: the table of pipe ends, its stripe mutexes and the
// helpers the sending, reading and receiving files share.
//
// Lock order: a stripe mutex is a leaf. Nothing else is taken under it
// except the record memory's own lock (releasing a record); buffers are
// handed over, and waiters posted, only after it is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "cluster/pipe/rpc_pipe.h"
#include "base/mutex.h"

struct MemCtx;

extern Mutex rpc_op_spin[256];
extern int32_t rpc_spin_num;
extern int32_t rpc_hash_size;
extern RpcLink *rpc_hash_tab;
// Pipe ids: old value * 2 + 2; atomic adds, relaxed (an id publishes nothing).
extern std::atomic<uint64_t> sess_id_gen;
MemCtx *rpc_mem_ctx();

inline Mutex &rpc_stripe(const RpcPipe *p) { return rpc_op_spin[p->stripe]; }

// Bucket of (owner, id): ((owner << 16) as i32 widened + id) mod buckets.
uint32_t rpc_bucket(uint16_t owner, uint64_t id);
// A cleared record: the thread's spare one, else a new one.
RpcPipe *rpc_new_pipe();
// Sets stripe, appends the end to its bucket. REQUIRES: stripe not held.
void rpc_hash(RpcPipe *p);
// The hashed end (owner, id); REQUIRES: its stripe mutex held.
RpcPipe *rpc_find(uint32_t bucket, uint16_t owner, uint64_t id);
// Unhash, release buffers and the record (spare slot or memory).
void rpc_release(RpcPipe *p);

// Records a failure (level, number) and takes the waiting threads off the
// end; REQUIRES: stripe held. The caller posts them after releasing it.
void rpc_fail_locked(RpcPipe *p, int level, int no, Thd **w1, Thd **w2);
// Wakes a thread taken off an end (run state 1, post).
void rpc_wake(Thd *thd);
// Waits on the thread's own semaphore for the peer end of `p` (data,
// credits or a failure): 0 when posted, else the number to end the pipe
// with (run state 1 again). 1125 once the peer node is declared dead,
// rechecked every RPC_DEAD_RECHECK_MS. Only an end serving another node's
// call is bounded, by nio_timeout seconds (none when 0 or less), then
// 572: a caller that goes silent mid-request would hold a task worker for
// ever, while a caller's own wait is its statement's, ended by a kill or
// the node's death.
inline constexpr int RPC_DEAD_RECHECK_MS = 100;
int rpc_wait_peer(const RpcPipe *p, Thd *thd);
// Ends a pipe whose wait ended without a post with `no` from
// rpc_wait_peer (572 network class, 1125 error class); `other` gets the
// end's other waiter, to wake once the stripe is released.
// REQUIRES: stripe held.
void rpc_fail_waited_locked(RpcPipe *p, int no, Thd **other);
// Raises the recorded failure, if any (takes the stripe).
void rpc_raise_failed(RpcPipe *p);
// Cleared wire header of a pipe message to the peer end.
void rpc_fill_head(RpcPipe *p, MsgBuff *b, int kind, uint32_t len);
// The node the pipe layer runs on.
uint16_t rpc_my_node();
