// Internal to the audit files: the door's calls (audit_rec.cpp).
#pragma once

#include <cstdint>

struct Table;

Table *audit_open_result(int db, int32_t schema_id);
void audit_close_result(Table *tab);
void audit_run_internal_sql(int db, int32_t schema_id, const char *sql);
