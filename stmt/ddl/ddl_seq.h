// CREATE SEQUENCE and ALTER SEQUENCE over the sequence layer
// (catalog/seq/seq.h), which checks the rights, the options and the name.
// A name is seq, schema.seq or x.schema.seq (the middle part of three is
// the schema); four parts are 279, an unknown schema 280, a name
// beginning with '$' (the serial columns' system sequences) 210. The
// ORDER flags are accepted and not kept.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_sequence(CreateSeqStmt *stmt);
void ddl_alt_sequence(AlterSeqStmt *stmt);
