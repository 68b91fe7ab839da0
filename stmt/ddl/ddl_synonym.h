// CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR target over the synonym
// layer (catalog/syn/synonym.h), which checks the name and the target and
// writes the row. A name is "name" (the session's schema) or
// "schema.name"; a second dot, or a qualified public name, is 505. A
// user's default schema that has never been made is made here, owned by
// the user, and goes again with the statement when a later step fails.
// FORCE is accepted and does not replace.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_synonym(CreateSynonymStmt *stmt);
