// The catalog core's one door to what is not built yet: the catalog rows
// behind the cache and the id counters (the catalog cursor over
// SYS_DATABASES and SYS_DEPENDS), the listener registry of the catalog
// notices, and the cluster calls of the database-id counter. The catalog
// table and cluster subsystems fill their members with set_cata_if when
// they start (members left null keep what was set before). Until then:
//   - listener registration does nothing: on one node no other node
//     listens, so no notice has anywhere to go;
//   - the SYS_DATABASES and SYS_DEPENDS rows cannot be read, and what needs
//     them raises error 245 instead of inventing an answer (an id sequence
//     made up now would collide with the catalog's once it lands);
//   - this node is the acting master of master group 1 when
//     my_master_groups (storage/svc_if.h) holds group 1; asking another
//     master raises 245; there is no mirror master.
//
// Concurrency: members are set at start-up (tests set them while other
// threads run); each is swapped on its own (storage/door_fn.h).
#pragma once

#include <cstdint>

// Filled by: catalog/listen/listener.cpp `init_listener_mgr`
//  (reg_listener, unreg_listener); catalog/sysdb/cata_rows.cpp
//  `install_cata_rows` (first_depend, db_row_open, db_row_get, db_row_update,
//  db_row_close); catalog/core/id_rfc.cpp `init_id_rfc` (rfc_alloc_db_id).
//  Not filled, so at their defaults: db_id_master, mirror_node,
//  node_running, send_sync_db_id.
struct CataIf {
  // This node as listener of (database, object) at the pair's master
  // nodes; object 0 is the database itself.
  void (*reg_listener)(int db_id, int obj_id);
  void (*unreg_listener)(int db_id, int obj_id);
  // SYS_DEPENDS of the database: OBJ_ID2 of the first row whose OBJ_ID1 is
  // `obj_id`; false when there is none.
  bool (*first_depend)(int db_id, int obj_id, int *obj_id2);
  // The SYS_DATABASES row of a database (key DB_ID), fetched for update in
  // the caller's transaction; null when there is no row. The row is read
  // and updated through the handle and released by db_row_close, which
  // must be called on every path.
  void *(*db_row_open)(int db_id);
  int64_t (*db_row_get)(void *row, const char *column);
  void (*db_row_update)(void *row, const char *column, int64_t value);
  void (*db_row_close)(void *row);
  // The acting master node of master group 1 (the main node, or its spare
  // when the main node has handed over).
  int (*db_id_master)();
  // alloc_db_id run on `node` (remote call); raises 1125 when it is down.
  uint32_t (*rfc_alloc_db_id)(int node);
  // The mirror master node (below 1: none) and whether a node runs
  // (state 2).
  int (*mirror_node)();
  bool (*node_running)(int node);
  // Posts remote call 151 with the counter to `node` and waits for the
  // reply; raises 1125 when none comes, or the error the reply records.
  void (*send_sync_db_id)(int node, int counter);
};
void set_cata_if(const CataIf &cif);
// The installed table (the start-up check of the doors).
CataIf cata_if_now();
// Puts every member back to its single-node answer (tests).
void reset_cata_if();

// What the catalog core calls.
void cata_reg_listener(int db_id, int obj_id);
void cata_unreg_listener(int db_id, int obj_id);
bool cata_first_depend(int db_id, int obj_id, int *obj_id2);
void *cata_db_row_open(int db_id);
int64_t cata_db_row_get(void *row, const char *column);
void cata_db_row_update(void *row, const char *column, int64_t value);
void cata_db_row_close(void *row);
int cata_db_id_master();
uint32_t cata_rfc_alloc_db_id(int node);
int cata_mirror_node();
bool cata_node_running(int node);
void cata_send_sync_db_id(int node, int counter);
