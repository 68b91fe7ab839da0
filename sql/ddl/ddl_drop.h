// DROP of the kinds whose drop operation exists (TABLE, INDEX) under the
// DDL frame with their audit record; DROP CONTEXT changes nothing; every
// other kind, DROP TABLESPACE included, answers 245 (the object stays).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_drop_obj(DropStmt *stmt);
