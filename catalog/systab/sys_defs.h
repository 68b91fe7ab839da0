// The built-in definitions of the system database: 113 system tables (43
// stored at positions 0-42, 70 virtual at 43-112), 25 system B-tree
// indexes, the large-object columns of the stored tables with their store
// numbers, and the display names of the object kinds 1-30. They are data
// (sys_defs_data.cpp): the column order, types, ids and store numbers are
// the layout of the stored catalog rows, so the order is binding.
//
// Names compare under the catalog case rule: whole-string equality, a-z
// folded to A-Z on both sides while g_cata_caps is on, no other byte
// folded. Lookups are linear; nothing here changes after start-up, so
// readers take no lock.
#pragma once

#include <cstdint>
#include <vector>

// A built-in column: what the definitions set; every other column
// attribute is zero (no system column is hidden, NOT NULL, serial,
// virtual or defaulted).
struct SysColDef {
  const char *name;
  const char *type_name;  // "VARCHAR" opens as CHAR with the varying flag
  int32_t len;            // length word; -1 none (the type's own applies)
  bool is_lob;            // large-object flag
  char ts_kind;           // 'n' none, 'i' the program-text columns
};

struct SysTabDef {
  const char *name;
  int32_t owner;          // user id and schema id: 1 SYSDBA, 2 SYSSSO, 3 SYSAUDITOR
  int32_t table_id;
  int32_t col_num;
  const SysColDef *cols;  // shared by tables of one layout
  int64_t store_no;       // 0 for a virtual table
};

struct SysIdxDef {
  const char *name;
  const char *table_name;
  int32_t key_num;
  const char *keys;       // key column names, comma-separated
  int32_t table_id;
  int32_t index_id;
  int32_t store_no;
};

struct SysLobDef {
  const char *table_name;
  const char *col_name;
  int32_t store_no;
};

inline constexpr int SYS_TAB_NUM = 113;
inline constexpr int SYS_STORED_TAB_NUM = 43;
inline constexpr int SYS_IDX_NUM = 25;
inline constexpr int SYS_LOB_NUM = 9;
inline constexpr int SYS_DB_ID = 1;

// Fixed positions other code takes tables by.
inline constexpr int SYSTAB_DATABASES = 0;
inline constexpr int SYSTAB_SCHEMAS = 1;
inline constexpr int SYSTAB_USERS = 2;
inline constexpr int SYSTAB_ROLE_MEMBERS = 3;
inline constexpr int SYSTAB_ACLS = 4;
inline constexpr int SYSTAB_OBJECTS = 5;
inline constexpr int SYSTAB_TABLES = 6;
inline constexpr int SYSTAB_COLUMNS = 9;
inline constexpr int SYSTAB_LOBS = 10;
inline constexpr int SYSTAB_INDEXES = 12;
inline constexpr int SYSTAB_IDX_PARTIS = 13;
inline constexpr int SYSTAB_IDX_SUBPARTIS = 14;
inline constexpr int SYSTAB_JOBS = 22;
inline constexpr int SYSTAB_DEPENDS = 26;
inline constexpr int SYSTAB_MODIFY_LOGS = 29;
inline constexpr int SYSTAB_SUBSCRIBERS = 30;
inline constexpr int SYSTAB_STREAMS = 33;
inline constexpr int SYSTAB_VPD_POLICIES = 35;
inline constexpr int SYSTAB_POLICIES = 36;
inline constexpr int SYSTAB_LEVELS = 37;
inline constexpr int SYSTAB_CATEGORIES = 38;
inline constexpr int SYSTAB_AUDIT_DEFS = 39;
inline constexpr int SYSTAB_SYSTEM_TABLES = 46;

// Ids below this name the tables whose string keys always compare without
// case (SYS_DATABASES, SYS_SCHEMAS, SYS_USERS).
inline constexpr int SYS_CASELESS_TAB_ID = 4;
// Name indexes (left unused while enable_sys_name_idx is off) have ids
// below this.
inline constexpr int SYS_NAME_IDX_ID_LIMIT = 174;

extern const SysTabDef g_sys_tab_defs[SYS_TAB_NUM];
extern const SysIdxDef g_sys_idx_defs[SYS_IDX_NUM];
extern const SysLobDef g_sys_lob_defs[SYS_LOB_NUM];
extern const char *const g_obj_kind_names[31];

// Whole-string equality under the catalog case rule; a null side never
// matches.
bool cata_name_eq(const char *a, const char *b);

// The definition at `pos`, or null outside 0..112.
const SysTabDef *sys_tab_def(int pos);
// The position of the definition named `name` (any owner), or -1.
int sys_tab_pos(const char *name);
// The first definition in position order whose name matches and, when
// schema_id is not 0, whose owner equals it; null for a null name or none.
const SysTabDef *find_sys_tab_def(int schema_id, const char *name);
// Column number of `name` in the definition (first match), or -1.
int sys_col_no(const SysTabDef *def, const char *name);

// The index definitions of a table, in definition order; empty when there
// is none or the name is null.
std::vector<const SysIdxDef *> get_sys_idx_defs(const char *table_name);

// The display name of an object kind; "Unknow" outside 1-30.
const char *obj_type_name(int kind);

// The global store number of system store number `s` of the table with id
// `t` (a large-object column or an index uses its table's id) under
// `grps` master groups: r = (2^32 + t - 1) mod M, g = M(floor((s-1)/M)+1)+r+1.
uint32_t sys_gstore_no(int64_t s, int32_t t, int grps);
