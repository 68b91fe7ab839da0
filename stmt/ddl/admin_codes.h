// Audit classes, object kinds and actions of the administration statements
// (schemas, sequences, tablespaces, synonyms, sessions, comments,
// databases), and the modify-log kinds they send.
#pragma once

inline constexpr int ADM_AUDIT_DATABASE = 2, ADM_AUDIT_SCHEMA = 5, ADM_AUDIT_SEQUENCE = 11, ADM_AUDIT_SPACE = 25,
                     ADM_AUDIT_SYNONYM = 29;
inline constexpr int ADM_KIND_DATABASE = 1, ADM_KIND_SPACE = 2, ADM_KIND_SCHEMA = 4, ADM_KIND_TABLE = 5,
                     ADM_KIND_SEQUENCE = 8, ADM_KIND_SYNONYM = 15, ADM_KIND_JOB = 22;
inline constexpr int ADM_ACT_CREATE = 10, ADM_ACT_ALTER = 26, ADM_ACT_DBA = 45;
// Modify-log kinds of a created and a changed object.
inline constexpr int ADM_MODI_CREATE = 8, ADM_MODI_ALTER = 9;
