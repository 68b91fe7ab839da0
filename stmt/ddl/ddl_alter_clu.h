// ALTER CLUSTER ADD NODE n DESCRIBE 'settings' | SET NODE n OFFLINE |
// DROP NODE n over cluster/setup/clu_alter.h. The dispatcher has already
// required the system database and the right to change the cluster. No
// DDL frame: the node table and setup file are not catalog data.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_alter_cluster(AlterCluStmt *stmt);
