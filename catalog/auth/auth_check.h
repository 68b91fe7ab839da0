// Privilege checks: may a user perform an action on an object? Answers
// come from the privilege and role caches only: grants to the user, to
// every role reachable from it and to PUBLIC, with the bits of a mask
// collected across levels. Nothing is raised on a refusal; the caller
// picks the error (as a rule 168).
//
// Grant keys: object 0 is every object of the database, -S every object
// of schema S; kind 0 is every kind. A column is table id * 1024 + column.
#pragma once

#include <cstdint>

// Object kinds.
enum AuthKind : int8_t {
  AK_ALL = 0,
  AK_DATABASE = 1,
  AK_TABLESPACE = 2,
  AK_SCHEMA = 4,
  AK_TABLE = 5,
  AK_FIELD = 6,
  AK_PROC = 7,
  AK_SEQUENCE = 8,
  AK_VIEW = 9,
  AK_INDEX = 10,
  AK_TRIGGER = 11,
  AK_SYNONYM = 15,
  AK_USER = 16,
  AK_ROLE = 17,
  AK_PACKAGE = 18,
  AK_UDT = 19,
  AK_CLUSTER = 21,
  AK_VIEW_FIELD = 28,
};

// Actions.
enum AuthAction2 : int {
  AA_SELECT = 0,
  AA_INSERT = 1,
  AA_UPDATE = 2,
  AA_DELETE = 3,
  AA_EXECUTE = 4,
  AA_REFERENCE = 5,
  AA_CREATE = 10,
  AA_CREATE_INDEX = 11,
  AA_ALTER_INDEX = 12,
  AA_DROP_INDEX = 13,
  AA_CREATE_TRIGGER = 23,
  AA_ALTER_TRIGGER = 24,
  AA_DROP_TRIGGER = 25,
  AA_ALTER = 26,
  AA_DROP = 32,
  AA_33 = 33,
  AA_34 = 34,
  AA_GRANT = 38,
  AA_40 = 40,
  AA_BACKUP = 41,
  AA_RESTORE = 42,
  AA_DBA_43 = 43,
  AA_KILL = 45,
  AA_DBA_46 = 46,
  AA_POLICY = 47,
  AA_AUDIT = 50,
  AA_TRACE = 56,
};

inline constexpr uint64_t AUTH_ALL_DB = 0x7FFFFF;
inline constexpr uint64_t AUTH_AUDIT = 0x10000000;
inline constexpr uint64_t AUTH_POLICY = 0x40000000;
inline constexpr int32_t PUBLIC_ROLE_ID = 10;

// The accumulating test: clears from *mask the bits held by the grantee,
// its roles (transitively) and PUBLIC on exactly (object, kind); true when
// none remain.
bool cache_check_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t *mask);
// True when the grantee or a role reachable from it holds any bit on
// exactly (object, kind).
bool cache_check_any_auth(int db, int32_t grantee, int32_t object_id, int8_t kind);

// The session's user and database come from the calling thread.
bool sys_check_auth(int db, int32_t user_id, int32_t object_id, int32_t schema_id, int32_t owner_id, int8_t kind,
                    int action);
bool sys_check_any_auth(int db, int32_t user_id, int32_t object_id, int32_t schema_id, int32_t owner_id,
                        int8_t kind);
