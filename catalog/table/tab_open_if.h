// What opening a table reaches of the other parts of the table layer and
// of layers not built yet: object lookups, the session's temporary-table
// list, and the parts of a table other parts load (constraints, triggers,
// row policies, partitions, statistics, row counts, insert controls, hash
// cache, change-record key).
//
// A seam over the table layer's own functions: every entry holds the
// catalog's function from the start (tab_open_if.cpp), and the table
// layer's tests replace entries (`set_tab_open_if`; a null member keeps
// its default) as storage/file/file_io.h's table is swapped; nothing else
// sets them. Two entries wait for owners that have not landed: triggers
// (the stored programs) and row policies load empty.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct Table;
struct Index;
struct MemCtx;

// Filled by: nothing; a seam whose defaults are the real code, replaced only
//  by tests.
struct TabOpenIf {
  // The object `name` (possibly "schema.name") resolves to in the
  // session's current schema, synonyms followed; false when none.
  bool (*obj_info_by_name)(int32_t db, const char *name, ObjInfo &out);
  bool (*obj_info_by_id)(int32_t db, int32_t id, ObjInfo &out);
  // The session's temporary tables.
  Table *(*temp_by_id)(int32_t db, int32_t id);
  // temp_type 0: any kind.
  Table *(*temp_by_name)(int32_t db, int32_t schema_id, const char *name, int temp_type);
  void (*temp_add)(Table *tab);
  void (*temp_remove)(Table *tab);
  // Parts of an opening table.
  void (*load_constraints)(Table *tab);
  void *(*load_triggers)(Table *tab);
  void *(*load_vpd_policies)(int32_t db, int32_t table_id);
  void (*load_partis)(Table *tab);
  int64_t (*table_row_estimate)(Table *tab, bool lock);
  void (*compute_field_repeat)(Table *tab);
  void (*build_insert_ctls)(Table *tab);
  void (*build_hash_cache)(Table *tab);
  void (*build_modify_key)(Table *tab);
  // Partition bounds: a Key of the key columns' values from a bound text;
  // the clip flag of an index partitioned like its table.
  void *(*set_parti_key_vals)(Table *tab, MemCtx *mem, const int32_t *keys, int32_t key_num, const char *text);
  void (*pre_set_clip_flag)(Index *idx);
  // Frees the hash cache's memory of a record being freed.
  void (*free_hash_cache)(Table *tab);
};

void set_tab_open_if(const TabOpenIf &f);
void reset_tab_open_if();
const TabOpenIf &tab_open_if();
