// Taking a database out of the node and out of the catalog.
//
// close_all_objs closes every object of the database this node has open:
// its tables here (the table manager's ring), the other kinds through
// DbDropIf. drop_all_objs drops every object registered in SYS_OBJECTS for
// the database: tables through the table drop, procedures, sequences,
// views, triggers, packages and object types through DbDropIf (domains
// and row-level policies are left alone).
//
// drop_database runs inside DROP DATABASE's transaction, after
// set_database_online(offline) closed the sessions and cleared the
// caches, under the statement's cluster locks: notice 7 first, then the
// objects, users and privileges, audit definitions, the schemas' cache
// entries and rows, the jobs, and last the SYS_DATABASES row. Errors
// propagate and roll the caller's transaction back; what other
// subsystems own raises 245 until they fill DbDropIf.
#pragma once

// Filled by: catalog/obj/obj_ops.cpp `install_obj_ops` (close_other_objs,
//  drop_obj); server/cata_doors.cpp `fill_catalog_doors` (drop_all_auths,
//  drop_all_job); server/modi_doors.cpp `fill_modi_doors`
//  (drop_all_modify_info; without it the database had no modify log).
struct DbDropIf {
  // Closes the cached objects of the database that are not tables.
  void (*close_other_objs)(int db_id);
  // Drops one registered object of a kind other than a table.
  void (*drop_obj)(int db_id, int obj_id, int obj_type);
  // Deletes the database's users, role memberships and privileges.
  void (*drop_all_auths)(int db_id);
  // Deletes the database's jobs that are not system jobs.
  void (*drop_all_job)(int db_id);
  // Deletes its modify-log rows (bounds, subscribers, positions), after
  // its log's end item.
  void (*drop_all_modify_info)(int db_id);
};
// Members left null keep what was set before.
void set_db_drop_if(const DbDropIf &dif);
// The installed table (the start-up check of the doors).
DbDropIf db_drop_if_now();
void reset_db_drop_if();

void close_all_objs(int db_id);
void drop_all_objs(int db_id);
// Removes the cache entry of every SYS_SCHEMAS row of the database.
void cache_rmv_db_schemas(int db_id);
// Deletes every SYS_SCHEMAS row of the database (the cache is left alone).
void drop_all_schemas(int db_id);
// Always true; errors of the steps propagate.
bool drop_database(int db_id);
