// The modify-log service of a node that keeps the log: the message
// thread (0x18) takes the items (kind 64) and controls (65, 66) in arrival
// order and keeps items pending per transaction and partition in the
// pending table; a commit queues them to the partition's writer thread
// (0x19), which appends them to the chain of their database.
//
// The commit is answered (action 12 to the transaction's node) once
// every item of the transaction held here is written: argument 0 when all
// went in, 1 when a chain failed (the root's commit then fails). A commit
// for a transaction the service does not know, or one that arrives before
// the service started, is answered 0 only when its node sent no item here
// (the count travels at offset 44 of the commit); otherwise the items
// were lost, and the answer is 1 with a trace.
//
// Control message (kind 65 from the transaction's node, 66 major to
// mirror), 56 bytes, little-endian:
//   off width field
//     0 24   wire header: kind, source node at 6, length 56 at 16
//    24 u64  transaction id
//    32 u64  time (microseconds; the commit time for action 2)
//    40 u8   action: 2 commit, 4 rollback, 5 to savepoint, 6 statement,
//            13 copy-commit
//    42 u16  the transaction's node
//    44 u32  kind 65: items the node sent here; kind 66 (u8): partition
//    48 i32  value: savepoint (5) or statement number (6)
//
// Locks, outer first: modi_hash_spin (the pending table and everything on
// it), a partition's write-queue mutex; a partition's chain-list mutex is
// released before a chain's own mutex is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include <functional>

struct MsgBuff;
struct ModiData;
struct RpcPipe;
class ModiLog;

inline constexpr int MCTL_TID = 24, MCTL_TIME = 32, MCTL_ACTION = 40, MCTL_ROOT = 42, MCTL_COUNT = 44,
                     MCTL_PARTI = 44, MCTL_VALUE = 48, MCTL_LEN = 56;
inline constexpr int MODI_COMMIT = 2, MODI_ROLLBACK = 4, MODI_ROLLBACK_TO = 5, MODI_ROLLBACK_CMD = 6,
                     MODI_ANSWER = 12, MODI_COPY_COMMIT = 13;

// Start-up, before anything else of the service: queue, pending table of
// `buckets`, partition records.
void init_modi_log_hash_tab(int buckets);
// Kinds 64..66 from the dispatcher (and the flush marker); takes the buffer.
int deliver_modi_msg(MsgBuff *b);
// Returns once every message queued before it is handled.
void flush_modi_msg_queue();

// Partition records: prepared by start-up before the threads run.
void modi_prepare_parti(int parti, bool is_major, uint16_t peer);
void modi_add_chain(int parti, ModiLog *log, bool shared);
void modi_set_held(int parti);
bool modi_parti_held(int parti);
bool modi_parti_is_major(int parti);
// Every chain of the list of every held partition (the shared chains are
// not in the lists), under the partition's chain-list mutex.
void modi_for_each_chain(const std::function<void(int parti, ModiLog *log)> &fn);
// The chain of (db, partition), made when missing (file 0, recorded as the
// maximum when this node is the major copy).
ModiLog *get_modify_log(int32_t db, int parti);
// Starts the message thread and `writers` writer threads; the service
// counts as started from here on.
void start_modi_service(int writers);
bool modi_srv_started();
// Ends the writer threads (shutdown, tests).
void stop_modi_service();

// Alignment with a joining peer. send_hash_modis: every item pending in
// partition p, each as a u32 size (84 + data length), 16 ignored bytes,
// savepoint (i32), statement (i32), the 60-byte header and the data, then
// a u32 0 and a flush; an entry whose is-major flag equals the joiner's
// takes the opposite. recv_hash_modis reads such a stream and registers
// its items pending in partition p (with p's is-major flag).
void send_hash_modis(RpcPipe *pipe, int parti, bool joiner_major);
void recv_hash_modis(RpcPipe *pipe, int parti);
// Returns once partition p's write queue is empty (1 ms steps).
void modi_wait_write_queue(int parti);
// Under p's chain-list mutex: `fn` with p's shared chain (null when none)
// and the head of its list, then p's is-major flag set to `major_after`.
void modi_with_chains(int parti, bool major_after, const std::function<void(ModiLog *shared, ModiLog *list)> &fn);

// Node death: the pause taken for it lifted, its entries settled.
void modi_on_node_dead(uint16_t d);

// Figures (views, tests).
extern std::atomic<int64_t> vtask_modi_num, vtaskcommit_modi_num, vtaskroll_modi_num;
int modi_pending_count();
