// ALTER TABLE ... DROP, ENABLE and DISABLE CONSTRAINT names [KEEP INDEX |
// DROP INDEX] [CASCADE]: constraints already in SYS_CONSTRAINTS switched
// or removed. A primary or unique key is enforced by the index whose key
// text is the constraint's DEFINE: enabling gives that index its status
// back (1236 when it is gone) once no two stored rows share a key (12),
// disabling or dropping takes the status away or drops the index (1237,
// 415 while another table's foreign key refers to it, unless CASCADE).
// Enabling a check or foreign key checks the stored rows first (366,
// 233). 414 names the constraints the table lacks, before anything
// changes.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_enable_constraints(AlterTableStmt *stmt);
void ddl_drop_constraints(AlterTableStmt *stmt);
