// The redo kind dispatcher: do_redo_item replays one record by its kind
// through a table of replay routines, which the parts that own the kinds
// fill in at start-up (set_redo_handler); until they do, a kind fails the
// replay loudly, so a record that needs a replay is never skipped. Kinds
// 84 and 85 need nothing, nor does 17, whose records only accompany
// others (the R-tree rebuild); undo items kept in the log (100-115) are
// replayed by the rollback, not here, and only mark that such items
// exist. The
// dispatcher, not the routines, applies the table's rules around a
// routine: kinds 27 and 82 count as replayed whatever the routine
// answers, and the undo-space kinds 87-92, 94 and 95 mark that undo
// spaces need repair.
//
// Table of owners (kind: part that registers its replay):
//   0-4 chunk bitmaps, 11-16 store records, 18 block images, 83 block
//   encryptor, 40-45 B-tree pieces, 23, 27, 30-33 overflow pieces, 19-22,
//   24-26, 28, 29, 78 heap rows and blocks, 79, 80 the log's begin and end
//   records: init_redo_replay (recover/xreplay.cpp); 84, 85, 100-115: the
//   log itself, here;
//   17: no replay; 6, 7, 8, 10 global stores; 34-39, 96-98 large objects; 46-54
//   index-organised pages, the parts of a split (47, 49, 50) included:
//   init_iotlet (iot/iot.h); 55-76 R-tree, full-text and
//   bitmap pages; 77 row counts; 82 record ids; 86-95 undo spaces and undo blocks.
//   Kinds 5, 9, 81 and 99 are not used: a record of such a kind, or of
//   a kind above 115, is refused (false).
//
// Concurrency: the table is filled at start-up before the roll-forward.
#include "storage/log/xdispatch.h"

#include "base/err.h"
#include "runtime/log.h"
#include "storage/log/xrec.h"

std::atomic<uint8_t> use_undo_repair{0}, use_redo_repair{0};

namespace {

// A kind whose replay routine is not registered: the replay stops here.
bool redo_unbuilt(const uint8_t *rec) {
  reg_sys_trace("REDO", "no replay routine for redo kind %d", (int)xkind(rec));
  zm_raise(SYSEX, 172);
  return false;
}

bool redo_unused(const uint8_t *) { return false; }
bool redo_nothing(const uint8_t *) { return true; }

bool redo_undo_item(const uint8_t *) {
  use_redo_repair.store(1, std::memory_order_relaxed);
  return true;
}

struct KindTab {
  RedoFn fn[XK_KIND_NUM];
  KindTab() {
    for (RedoFn &f : fn) f = redo_unbuilt;
    for (int k : {5, 9, 81, 99}) fn[k] = redo_unused;
    fn[XK_GROUP_BEGIN] = redo_nothing;
    fn[XK_GROUP_END] = redo_nothing;
    fn[17] = redo_nothing;
    for (int k = XK_UNDO_FIRST; k <= XK_UNDO_LAST; ++k) fn[k] = redo_undo_item;
  }
};

// Kinds whose replay result does not count.
bool result_ignored(uint16_t kind) { return kind == 27 || kind == 82; }

// Kinds whose replay means the undo spaces must be rebuilt after recovery.
bool marks_undo_repair(uint16_t kind) { return (kind >= 87 && kind <= 92) || kind == 94 || kind == 95; }

KindTab &kinds() {
  static KindTab tab;
  return tab;
}

}  // namespace

// A null routine puts back the loud failure.
RedoFn set_redo_handler(uint16_t kind, RedoFn fn) {
  if (kind >= XK_KIND_NUM) return nullptr;
  RedoFn old = kinds().fn[kind];
  kinds().fn[kind] = fn ? fn : redo_unbuilt;
  return old == redo_unbuilt ? nullptr : old;
}

bool do_redo_item(const uint8_t *rec) {
  uint16_t kind = xkind(rec);
  if (kind >= XK_KIND_NUM) return false;
  if (marks_undo_repair(kind)) use_undo_repair.store(1, std::memory_order_relaxed);
  bool ok = kinds().fn[kind](rec);
  return ok || result_ignored(kind);
}
