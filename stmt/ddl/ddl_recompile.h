// ALTER TABLE | VIEW | PROCEDURE | PACKAGE | TYPE | TRIGGER ... RECOMPILE.
// A view is analysed again from its stored text (stmt/ddl/cre_view.h); a
// table has nothing to recompile; stored programs, packages, types and
// triggers are compiled again by the procedural layer (ddl_doors.h).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_recompile(RecompileStmt *stmt);
