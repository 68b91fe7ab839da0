// Steps every table import shares: opening the target (IX, 191), the
// refusals (1273 inside a trigger, 245 with enable_stream_import off, 168
// without INSERT on the table, or DELETE too when it is emptied first),
// the importer choice with the indexes it leaves to a rebuild, the
// statistics refresh and the rebuild itself.
//
// Detached indexes: the table's index list is taken aside so that no
// importer maintains any index, and given back afterwards. Before it is
// taken aside each index is marked not valid (committed at once), so that
// a crash before the rebuild ends leaves an index the planner and the row
// operations do not use. After a cut-short import that the client is to
// resume, the indexes come back not valid and unusable until a completing
// import rebuilds them.
#pragma once

class ImportMarks;

#include <cstdint>

struct Table;
struct Index;
class TableImport;

// Refusals before anything is opened: 1273 in a trigger, 245 when the
// setting is off (when `need_setting`).
void import_refuse(bool need_setting);
// The table of the current database by name, without time-out; 191.
// IX, so that several imports may load it at once; X for load mode 2,
// which empties it.
Table *import_open_table(const char *name, int mode);
// INSERT on the table; mode 2 also DELETE (168).
void import_check_rights(Table *tab, int mode);
bool import_is_heap(const Table *tab);

class DetachedIdx {
 public:
  DetachedIdx() = default;
  ~DetachedIdx();
  DetachedIdx(const DetachedIdx &) = delete;
  DetachedIdx &operator=(const DetachedIdx &) = delete;
  // Marks the table's indexes not valid in a transaction of its own, then
  // takes the list aside (nothing when it has none).
  void detach(Table *tab);
  bool detached() const { return tab_ != nullptr; }
  // Takes the list aside without the validity marks (the rebuild's fresh
  // indexes, which no committed row names).
  void detach_quiet(Table *tab);
  // Gives the list back and builds each index over the rows, in the
  // caller's transaction.
  void build_quiet();
  // Gives the list back as it was (no rebuild): every index marked not
  // valid and unusable when `stale`.
  void give_back(bool stale);
  // Gives the list back and rebuilds each index in its own transaction.
  void rebuild(int build_flag);

 private:
  Table *tab_ = nullptr;
  Index **list_ = nullptr;
  int32_t num_ = 0;
};

// The importer for a stream or query import of `tab` by the choice
// (imp_stmt.h), load mode and rebuild flag; empties the table for mode 2
// and detaches the indexes the importer leaves to a rebuild. The automatic
// choice keeps an indexed heap table's indexes row by row (TableImport2)
// unless the table is emptied, a rebuild is asked for, or `batch_if_empty`
// and the table holds no row. The stores it takes are marked in `marks`,
// which the caller ends after its checkpoint.
TableImport *import_choose(Table *tab, int choice, int mode, bool rebuild, bool batch_if_empty, DetachedIdx &idx,
                           ImportMarks &marks);

// After the load: checkpoint, the table's row count and repeat estimates
// (errors up to level 3 ignored).
void import_refresh_stats(Table *tab);
