// The catalog door's real entries (cata_door.h), over the table layer,
// sequences, schemas, databases, the privilege caches and the audit
// definitions of catalog/.
#pragma once

#include <cstdint>

#include "sql/analyze/cata_door.h"

CataTable *open_cata_table(int32_t db, const char *name, int lock, int32_t wait);
CataTable *open_remote_cata_table(int32_t db, const char *link, const char *name, int lock);
int32_t cata_schema_id(int32_t db, const char *name);
int32_t cata_db_id(const char *name);
CataSeq *open_cata_sequence(int32_t db, int32_t schema, const char *name, int lock);
bool cata_check_auth(int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int kind, int right);
int32_t cata_find_audit_def(int32_t db, int32_t user, int32_t obj, int action);
void cata_audit_reg(int action, int32_t db, int32_t schema, int32_t obj, const char *name, int obj_kind,
                    int stmt_kind, int32_t setting);
