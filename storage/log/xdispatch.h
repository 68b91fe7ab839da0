// The redo kind dispatcher: do_redo_item replays one record by its kind
// through a table of replay routines that the parts owning the kinds fill
// in at start-up (set_redo_handler), before any roll-forward: the storage
// base's kinds, heap rows, B-tree pieces and the log's begin and end
// records by init_redo_replay (recover/xrepair.h), the undo spaces by
// init_undo_redo, row counts by init_trans_life, record ids, global stores
// and the rest by their own parts. The table sits here, below every part
// that registers in it; the routines sit with their parts.
//
// Every kind owned by a part that registers no replay routine fails the
// replay loudly (error 172: the start-up ends with status 3), so a record
// that would need a replay never passes silently. The table's own rules
// (xdispatch.cpp) hold whatever is registered.
//
// Concurrency: the table is filled at start-up before the roll-forward.
#pragma once

#include <atomic>
#include <cstdint>

// A replay routine: true when the record was applied or did not apply.
using RedoFn = bool (*)(const uint8_t *rec);
// Null makes the kind unbuilt again; returns the routine it replaces (null
// when none was registered).
RedoFn set_redo_handler(uint16_t kind, RedoFn fn);
bool do_redo_item(const uint8_t *rec);

// Marks set by the replay (and by start-up) and read later by other
// threads (the rollback after the replay): the undo spaces need repair (an
// undo-space kind was replayed), undo items were kept in the log (kinds
// 100-115). Flags with nothing published behind them: relaxed.
extern std::atomic<uint8_t> use_undo_repair, use_redo_repair;
