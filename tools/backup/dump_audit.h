// Audit records of the dumps and their restores: queued on the running
// statement when auditing is on, the statement is a client's (not inside
// a stored program or a trigger), the system runs normally, and an audit
// definition for the class applies to the session's user.
#pragma once

#include <cstdint>

// Classes and object kinds as the AUDIT statement and the DDL name them.
inline constexpr int DUMP_AUDIT_DATABASE = 2, DUMP_AUDIT_TABLE = 6;
inline constexpr int DUMP_KIND_DATABASE = 1, DUMP_KIND_TABLE = 5;
inline constexpr int DUMP_ACT_BACKUP = 41, DUMP_ACT_RESTORE = 42;

void dump_audit(int audit_class, int32_t schema, int32_t obj, const char *name, int obj_kind, int action);
