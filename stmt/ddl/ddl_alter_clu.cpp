/*
 * Hands the statement's action, node and description unchanged to alter_cluster.
 */
#include "stmt/ddl/ddl_alter_clu.h"

#include "cluster/setup/clu_alter.h"

void ddl_alter_cluster(AlterCluStmt *stmt) { alter_cluster(stmt->action, stmt->node_id, stmt->describe); }
