// What the table DDL (catalog rows, index builds, drops, recycle bin,
// change of owner) needs from layers that are not built yet: sequences,
// constraints, dependencies and object rows, synonyms, triggers, audit,
// privileges, statistics, the modify log, the transaction's lock list,
// the index builders of every kind and the remote piece calls of the
// index check. Filled by `set_tab_ddl_if`; a null member keeps its
// default, and every default raises 245 (level 3), so nothing is skipped
// silently.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct ZMVar;

// Filled by: catalog/seq/seq_ddl.cpp `install_sequences` (drop_serial);
//  catalog/table/tab_ddl_rows.cpp `install_tab_ddl_rows` (using_table,
//  have_fk_depend, delete_obj_info, del_obj_audits, delete_trig_defines,
//  remove_acls); catalog/depend/depend.cpp `install_depend_doors`
//  (invalidate_depend_objs, remove_depend, remove_depended);
//  server/cata_doors.cpp `fill_catalog_doors` (audit_alter,
//  remove_constraints, remove_fk_constraints, forget_key_constraint,
//  drop_synonym_of, acl_chg_obj_owner, unreg_statis);
//  stmt/ddl/idx_build.cpp `install_idx_builder` (build_btree_index);
//  tools/modi/modi_start.cpp `init_modi_sender_doors` (modi_send_ddl,
//  modi_send_tab_ddl);
//  catalog/table/tab_row_ops.cpp `install_tab_row_ops` (btlet_gsto_no,
//  rfc_check_btlet, rfc_btlet_get_min_val, rfc_btlet_get_max_val).
//  Not filled, so at their defaults (their owners have not landed; the
//  start-up check of server/door_check.cpp lists them):
//  build_fullt_index, build_bitmap_index.
struct TabDdlIf {
  // Sequences: drops the serial column's sequence.
  void (*drop_serial)(int32_t db, int32_t seq_id);
  // Audit of an ALTER TABLE by the current user: asks the user's settings
  // for action kind `kind` and queues a record when one is set.
  void (*audit_alter)(int32_t db, int kind, const char *name, int obj_type, int action);
  // Does the current transaction hold a lock on the table.
  bool (*using_table)(int32_t db, int32_t table_id);
  // Constraints: a foreign key of another table depends on the index; the
  // table's constraint rows and records; its foreign keys only; the
  // Constraint record of kind 0 built on `idx` taken out of the Table.
  bool (*have_fk_depend)(Table *tab, Index *idx);
  void (*remove_constraints)(int32_t db, int32_t table_id);
  void (*remove_fk_constraints)(int32_t db, int32_t table_id);
  void (*forget_key_constraint)(Table *tab, Index *idx);
  // Objects and dependencies.
  void (*invalidate_depend_objs)(int32_t db, int32_t obj_id, int obj_type, int timeout);
  void (*remove_depend)(int32_t db, int32_t obj_id);
  void (*remove_depended)(int32_t db, int32_t obj_id);
  void (*delete_obj_info)(int32_t db, int32_t obj_id);
  void (*drop_synonym_of)(int32_t db, int32_t schema_id, const char *name);
  void (*del_obj_audits)(int32_t db, int32_t obj_id);
  void (*delete_trig_defines)(int32_t db, int32_t table_id);
  void (*remove_acls)(int32_t db, int32_t obj_id, int obj_type);
  void (*acl_chg_obj_owner)(int32_t db, int32_t obj_id, int obj_type, int32_t old_owner, int32_t new_owner);
  void (*unreg_statis)(int32_t db, int32_t table_id);
  // The modify log: a DDL item of `kind` with the statement text.
  void (*modi_send_ddl)(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text);
  // The same with the table's definition (its name and columns), for the
  // statements that create or change it.
  void (*modi_send_tab_ddl)(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id,
                            const char *text, Table *tab);
  // Index builders by kind (flag and the two integers passed unchanged).
  void (*build_btree_index)(Index *idx, Table *tab, int flag, int a, int b);
  void (*build_fullt_index)(Index *idx, Table *tab, int flag, int a, int b);
  void (*build_bitmap_index)(Index *idx, Table *tab, int flag, int a, int b);
  // The global store of a B-tree piece of a piece list, and the piece
  // calls of the check run on the node holding its major copy.
  uint32_t (*btlet_gsto_no)(const void *let);
  int (*rfc_check_btlet)(uint16_t node, uint32_t store_no, const uint8_t *types, int k);
  void (*rfc_btlet_get_min_val)(uint16_t node, uint32_t store_no, ZMVar *cells, int k);
  void (*rfc_btlet_get_max_val)(uint16_t node, uint32_t store_no, ZMVar *cells, int k);
};

void set_tab_ddl_if(const TabDdlIf &f);
void reset_tab_ddl_if();
const TabDdlIf &tab_ddl_if();
// The table as reset_tab_ddl_if leaves it (the start-up check compares).
TabDdlIf tab_ddl_if_defaults();
