// What the table layer and the statement layer reach of triggers, which
// the procedural layer compiles and runs: loading and freeing a table's
// trigger list, and firing at a trigger point.
//
// Filled by: pl/pl_doors.cpp `pl_fill_doors` (every member). Null members:
// no trigger is loaded and nothing fires.
#pragma once

#include <cstdint>

struct Record;
struct Table;

// Phases of a trigger point.
inline constexpr int TRIG_PHASE_INSTEAD = 2, TRIG_PHASE_BEFORE = 3, TRIG_PHASE_AFTER = 4;
// Levels.
inline constexpr int TRIG_LEVEL_ROW = 1, TRIG_LEVEL_STMT = 2;

struct TrigDoor {
  void *(*load_table_triggers)(Table *tab);
  void (*close_table_triggers)(Table *tab);
  // One trigger of a cached table: loaded from its row and attached, or
  // detached and freed.
  void (*open_trigger)(Table *tab, int32_t trig_id);
  void (*close_trigger)(Table *tab, int32_t trig_id);
  // Runs the triggers of `tab` that match level (1 row, 2 statement),
  // event (1, 2 or 4) and phase; `marks`: the new row carries assigned
  // marks; `set_cols`: per column non-zero when the UPDATE assigns it (or
  // null). 1 when an INSTEAD OF trigger took the change's place.
  int (*try_run_trigger)(Table *tab, int level, int event, int phase, Record *nw, Record *old, bool marks,
                         const uint8_t *set_cols);
  // A stored view's enabled INSTEAD OF triggers: the events they take
  // (1 insert, 2 update, 4 delete), and running those of one level and
  // event with the row images (1 when one ran). Null: a view has none.
  int (*view_instead_events)(int32_t db, int32_t view_id);
  int (*run_view_triggers)(int32_t db, int32_t view_id, int level, int event, Record *nw, Record *old);
};

extern TrigDoor g_trig_door;

// A statement or row point: nothing to do for a table without triggers.
inline int fire_triggers(Table *tab, void *triggers, int level, int event, int phase, Record *nw, Record *old,
                         bool marks = false, const uint8_t *set_cols = nullptr) {
  if (triggers == nullptr || g_trig_door.try_run_trigger == nullptr) return 0;
  return g_trig_door.try_run_trigger(tab, level, event, phase, nw, old, marks, set_cols);
}
