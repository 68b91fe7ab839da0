// SHOW DIRECTORY and CREATE DIRECTORY over the database path space (the
// path map of runtime/path_map.h). SHOW lists on the node that runs it
// and raises nothing of its own: without the rights, or for a path
// outside the mounts, the three columns come with no row. CREATE makes
// one directory under a mount (mode 0770) under the DDL frame, on this
// node, on node n (ON NODE n) or on every alive node (ON ALL NODE)
// through the cluster's directory call (cluster/pe/rmc_dir.h), each node
// through its own mounts; a directory made stays after a rollback, since
// nothing of it is in the catalog.
//
// Errors of CREATE (level 3): 168 rights; 494 a path not starting with
// "/" or whose parent is missing; 495 directly under the root; 336 a
// path no mount maps, or one with a ".." part; 496 it exists; 43 any
// other failure of the creation; 1125 a named node that is not alive or
// not in the cluster, or a target that died. With several targets the
// last error to arrive is raised after all have answered.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

// One listed entry: database path, operating-system path (UTF-8).
struct DirRow {
  const char *db_path;
  const char *os_path;
  bool is_dir;
};

// The rights SHOW DIRECTORY asks for (create on tablespaces, or database
// action 41 or 42); a session without a database holds none.
bool may_show_dirs(int32_t db, int32_t user);

void ddl_show_dir(ShowDirStmt *stmt);
void ddl_cre_dir(CreateDirStmt *stmt);
