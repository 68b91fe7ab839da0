// Change capture: the items of inserted, updated and deleted rows of a
// captured table, built straight into message chains (modi_msg.h) and
// posted to the modify-log nodes of the row's partition, and the pieces
// they share with the control and statement senders: the send lock, the
// transaction's modify stubs and the target choice.
//
// Row bodies (data of kinds 1..3), little-endian:
//   insert: R; N; u16 C; C x (u16 type id, V)
//   update: R; N; u16 field count; u16 K; K x (u16 col, u16 type, V old);
//           u16 M; M x (u16 col, u16 type, V new) for the assigned cells;
//           then u16 S and S x (u16 col, u16 type, V old) with
//           log_supplement, else u16 0xFFFF
//   delete: R; N; u16 K; K x (u16 col, u16 type, V); then u16 S and
//           S x (u16 type, V) with log_supplement, else u16 0xFFFF
// R: the 16-byte ROWID (position, record id). N: u16 n + "schema.table"
// in the database's character set. V: NULL u16 0; empty u16 1 + 0x00;
// NUMERIC its text (u16 length, text); a LOB column (insert values,
// assigned values, old rows) u16 (L + 4) & 0xFFFF (0xFFFF where that is
// 0, which would read as NULL), i32 L, the bytes;
// anything else u16 length, the stored bytes.
//
// Refusals (error 963, level 3, nothing posted): a LOB value whose length
// + 3 reaches max_allow_lob_len MiB, or any other value over 65,535 bytes:
// neither can travel whole, and an item is never sent wrong.
//
// Concurrency: any number of senders hold `modi_send_lock` shared while
// they build and post one item; a pause holds it exclusively and may be
// released by another thread (pause and resume arrive as separate
// calls). The lock prefers a waiting pause over new senders. The stub
// list changes only under the transaction's trans_op_lock; the stub pool's
// mutex is taken inside it.
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct Table;
struct Record;
struct ROWID;
struct TransCtl;
struct MsgBuff;
struct TType;
struct Eval;

// The send lock (writer-preferring, releasable by any thread).
class ModiSendLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  Mutex mu_ = {PTHREAD_MUTEX_INITIALIZER};
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
  int readers_ GUARDED_BY(mu_) = 0;
  int writers_waiting_ GUARDED_BY(mu_) = 0;
  bool held_ GUARDED_BY(mu_) = false;
};
extern ModiSendLock modi_send_lock;
void init_modi_sender();

// The partition of a row: the hash of its change-key values (the row id
// when the key is empty) modulo modify_log_parti_num.
uint8_t key_hash(Table *tab, const ROWID *rowid, Record *rec);
// The hash itself over bytes, carried over from an earlier call.
struct KeyHash {
  uint32_t h = 0, a = 63689;
  void add(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      h = h * a + (uint32_t)(int32_t)(int8_t)p[i];
      a *= 378551;
    }
  }
};

// Registers `node` in the transaction's modify stub list.
void create_modify_stub(TransCtl *trans, uint16_t node);
// Counts one item posted to the stub's node.
void count_modi_item(TransCtl *trans, uint16_t node);
// Is a modify-log node usable: not 0 and live (this node always is).
bool modi_node_usable(uint16_t node);
// The major and mirror node of a partition (0: none usable).
void modi_targets(int parti, uint16_t *major, uint16_t *mirror);
// Posts a finished chain to a partition's targets, registering each in
// the current transaction; frees it when there is none. Returns the
// number of nodes it went to.
int modi_post_item(MsgBuff *chain, int parti);

// "schema.table" in the database's character set (current memory context).
char *get_full_name(Table *tab);

void modi_send_insert(Table *tab, const ROWID *rowid, Record *rec);
void modi_send_update(Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec);
void modi_send_delete(Table *tab, const ROWID *rowid, Record *rec);

// Builds a row item's chain without posting it (tests and the senders).
MsgBuff *build_row_item(int kind, Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec,
                        uint8_t parti);

// Helpers of the polling reader: a condition on an item row (with the
// work frame its plan asked for, if any), and the column types of its
// item-row table (1 TINYINT .. 5 DATETIME, else null).
bool check_modi_cond(Table *tab, Eval *cond, Record *rec, char *frame = nullptr);
TType *get_type_A(int code);
