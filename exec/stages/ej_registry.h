// The node's stage registry, the stage messages other than data rows, the
// stage task, starting and cancelling a query's stages, node loss and the
// kill of a waiting thread.
//
// Registry: 1024 buckets keyed by (tid, step, lpu), bucket (tid * 256 +
// lpu + step * 16) mod 1024 in 32-bit arithmetic; bucket b is guarded by
// stripe b mod eje_para_num (the setting cata_parti_num, at most 256).
//
//   boot step 10   init_eject_system        stripes, receipt list, kinds
//                                           55-60, task 8, rmc 27
//   creator        reg_ejector(stage)       after the stage is built
//   coordinator    fire_ejectors(nodes,tid) signal 11 to every instance
//                  cancel_ejectors(...)     rmc 27, then wait state 23 for
//                                           the announced cancel receipts
//   receive thread deliver_eje_data (55)    queued on its input pipe, the
//                                           stage scheduled; no stage: a
//                                           discard receipt to the sender
//                  on_msg_eje_end (56), _recpt (57), _signal (58),
//                  _cancel_resp (59), _error (60)
//   task 8         eje_task(stage)          bind, execute, end, free
//   recovery 18    eje_on_node_dead(node)   the dead coordinator's stages
//                                           aborted; the index build spool
//                                           files held for it deleted
//   kill           abort_eje_waiter / abort_eje_cancel_waiter
//
// Wire (offsets from the message start, little-endian):
//   56 end      len 48: 24 tid; 32 sender step; 34 aim_step; 36 sender lpu;
//               37 receiver lpu; 38 aim_input u16; 40 early_end u8
//   57 receipt  len 40: 24 tid; 32 data sender's step; 34 its pipe u16;
//               36 its lpu; 37 discard u8
//   58 signal   len 48: 24 tid; 32 target step; 36 target lpu; 40 value u32
//   59 cancel receipt len 40: 24 tid; 32 cancel token u64
//   60 error    len 40: 24 tid; 32 sender step; 34 receiver step; 36
//               receiver lpu; 37 level u8; 38 number u16
//   rmc 27      payload tid u64, token u64; answer: one byte, the number of
//               cancel receipts the node will send
//
// Trust: the transport takes stage messages only from live nodes; signals
// and cancels are taken only from the query's coordinator (the node in
// bits 24-39 of tid). A cancel token is an opaque counter, matched
// together with the tid; no address travels.
//
// Locks: a stripe guards its buckets and the pipes, flags and error fields
// of their stages; cancel_recpt_spin guards the receipt list. Never both
// at once; whole-registry walks take the stripes bucket by bucket. Threads
// are woken after the lock is released where the code returns right
// after.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "exec/stages/data_ej.h"

struct MsgBuff;
struct Thd;

inline constexpr int EJ_BUCKETS = 1024;
inline constexpr int EJ_STRIPES_MAX = 256;
inline constexpr int RMC_CANCEL_EJECTOR = 27;

extern int32_t eje_para_num;
extern Mutex eje_mutex;

// Once; again only fills the executor door anew.
void init_eject_system();

uint32_t ej_bucket(uint64_t tid, uint16_t step, uint8_t lpu);
Mutex &ej_stripe_mutex(uint32_t stripe);
void reg_ejector(DataEj *stage);
void unreg_ejector(DataEj *stage);
// REQUIRES: the stripe of the key's bucket held.
DataEj *get_data_ej(uint64_t tid, uint16_t step, uint8_t lpu);
// Queues the stage as task 8 once in its life. REQUIRES: its stripe held.
void schedule_ejector(DataEj *stage, uint32_t key);

int deliver_eje_data(MsgBuff *b);
void on_msg_eje_end(MsgBuff *b);
void on_msg_eje_recpt(MsgBuff *b);
void on_msg_eje_signal(MsgBuff *b);
void on_msg_eje_cancel_resp(MsgBuff *b);
void on_msg_eje_error(MsgBuff *b);

// The stage task (type 8).
void eje_task(void *stage);

void fire_ejectors(EjeList &nodes, uint64_t tid);
void on_fire_ejector(uint64_t tid, uint16_t step, uint8_t lpu);
void cancel_ejectors(EjeList &nodes, int pe_num, const PE *pes, uint64_t tid);
int on_cancel_ejector(uint64_t tid, uint16_t node, uint64_t token);
void send_cancel_receipt(uint16_t node, uint64_t tid, uint64_t token);

void eje_on_node_dead(uint16_t node);
void abort_eje_waiter(Thd *thd, uint64_t trans_id);
void abort_eje_cancel_waiter(Thd *thd, uint64_t trans_id);
// The kill door: by the thread's wait state, 21/22 or 23.
void abort_stage_waiter(Thd *thd, uint64_t trans_id);

// Registered stages and receipts still listed (tests, diagnostics).
int ej_registered_count();
int ej_receipt_count();
