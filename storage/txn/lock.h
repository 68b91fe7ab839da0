// The local lock manager: 64-bit lock ids locked by transactions in five
// modes, with conversion, a strict first-in first-out waiter queue, timed
// waits and a striped hash table. Waiting threads sit in one node-wide wait
// queue that the deadlock checker reads; this manager only queues, wakes
// and times out waiters.
//
// Lock ids: the top four bits name the kind (8 a transaction's own id,
// 6 and 7 a store, 0xB a master group of global stores; the others belong
// to their callers), bit 59 marks a global lock (set by glock only), the
// low 59 bits number the object.
//
// Results of lock: 1 granted at once, 3 already covered or converted in
// place, 5 granted after a wait, 7 converted after a wait, 0 not granted
// (no wait allowed, or a new request's wait ran out). wait_unlock: 1 not
// held by another transaction, 0 held and no (more) waiting, -1 waited and
// the holders left. Errors: 1 (level 4) the transaction was killed, 32
// (level 5) deadlock victim, also a conversion that would wait for another
// waiting conversion, 33 (level 3) a conversion behind an incompatible new
// request, 33 (level 5) a conversion's wait ran out. A waiting conversion
// keeps its former hold and waits for the merged mode.
//
// Every call works for the calling thread's current transaction (and, for
// the tests of what is already held, the transactions up its `parent`
// chain). Global locks go through glock/gunlock (glock_if.h).
//
// Concurrency: see lock_share.h for the lock order.
// See also: lock_tab.cpp (tables, records, hashing), lock_get.cpp,
// lock_rel.cpp, lock_wait.cpp, glock_if.cpp.
#pragma once

#include <cstdint>

struct TransCtl;
struct LockOwner;

enum LockT : int32_t {
  LOCK_NONE = 0,
  LOCK_S = 1,
  LOCK_X = 2,
  LOCK_IS = 3,
  LOCK_IX = 4,
  LOCK_SIX = 5,
};

inline constexpr uint64_t LOCK_GLOBAL_BIT = 1ull << 59;
inline constexpr uint64_t LOCK_KIND_TRANS = 0x8000000000000000ull;
inline constexpr uint64_t LOCK_KIND_STORE = 0x6000000000000000ull;
inline constexpr uint64_t LOCK_KIND_STORE_INS = 0x7000000000000000ull;
inline constexpr uint64_t LOCK_KIND_MGROUP = 0xB000000000000000ull;

// A transaction's own lock id.
inline uint64_t trans_own_lock_id(uint64_t tid) { return LOCK_KIND_TRANS | (tid & 0xFFFFFF); }

// Names "S", "X", "IS", "IX", "SIX" by mode - 1.
extern const char *const lockt_names[5];
// [held - 1][requested - 1]: may the request be granted beside the hold.
extern const uint8_t lock_compatible_tab[5][5];
// [held - 1][requested - 1]: the mode a conversion asks for.
extern const int32_t lock_merge_tab[5][5];
// [held][requested], modes 0 to 5: does the hold already cover the request.
extern const uint8_t lock_ge_tab[6][6];

// Once at start-up, with the setting lock_hash_size.
void init_lock_mgr(int size);

// wait: > 0 milliseconds, < 0 without limit, 0 no wait.
int lock(uint64_t id, LockT mode, int wait);
// Releases the current transaction's whole hold on id (bit 59: gunlock).
void unlock(uint64_t id, LockT mode);
// Releases one hold by its record, already taken off its owner list.
void unlock(LockOwner *owner);
// Sets the mode of the (current or enclosing) transaction's hold on id.
void degrade_lock(uint64_t id, LockT mode);
int wait_unlock(uint64_t id, int wait);
// Whether the current transaction, or one it is nested in, holds `id`
// (a global lock as glock records it: with LOCK_GLOBAL_BIT).
bool trans_holds_lock(uint64_t id);

// Releases a transaction's holds at its end; owners with a reference
// count above 0 stay.
void free_trans_locks(TransCtl *trans);
