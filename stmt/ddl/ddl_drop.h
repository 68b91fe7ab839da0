// DROP of the kinds whose drop operation exists (TABLE, INDEX, SCHEMA,
// USER, ROLE, DATABASE LINK, SEQUENCE, SYNONYM, PUBLIC SYNONYM; DROP
// DATABASE's checks) under the DDL frame with their lock and audit record;
// DROP CONTEXT changes nothing; every other kind, DROP TABLESPACE
// included, answers 245 (the object stays).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_drop_obj(DropStmt *stmt);
