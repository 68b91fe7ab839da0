// Row-level (VPD) policies: SYS_VPD_POLICIES rows and the policies of an
// opened table (Table::vpd_policies: the first VpdPolicy of a chain in
// loading order, linked through `next`). The query analyser reads
// `package` and `function` of each and builds the call from them.
//
// Creation and drop by name commit the session's transaction first, run
// in a transaction of their own holding the table's X lock (2000 ms) and
// put the session's transaction state back; they need ownership of the
// object or action 47, creation also EXECUTE on the policy function (168).
// A synonym is refused (1177), as is a view until views can be opened
// here (245). Other nodes follow through notices 60 (created) and 61 (dropped); a
// chain changes only under the table's X lock or in the notice handler.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct Table;
struct MemCtx;

inline constexpr int OBJ_KIND_VPD = 30;
inline constexpr int DDL_ACT_VPD_CREATED = 60;
inline constexpr int DDL_ACT_VPD_DROPPED = 61;

struct VpdPolicy : ZMDBObj {
  VpdPolicy *next;
  char *pf_owner;
  char *package;       // null when NULL
  char *function;
  char *policy_type;
  uint8_t enabled;
  uint8_t on_select;
  uint8_t on_insert;
  uint8_t on_update;
  uint8_t on_delete;
  uint8_t on_index;
};

// The split of a policy function name at its first '.': package (empty
// when there is no dot) and function; 279 for a second dot.
struct VpdFuncName {
  char package[129];
  char function[129];
  bool has_package;
};
VpdFuncName vpd_split_func(const char *name);
// "YES" when the statement-kinds text holds `word` (exact, case-sensitive,
// anywhere), else "NO".
const char *vpd_kind_flag(const char *kinds, const char *word);

void cata_cre_vpd_policy(const char *policy, const char *obj_schema, const char *obj_name, const char *func_schema,
                         const char *func, const char *kinds, bool check_option, bool enable);
// Writes the SYS_VPD_POLICIES row and the SYS_OBJECTS row (kind 30).
bool reg_vpd_policy(int db, int32_t user, int32_t policy_id, const char *policy, const char *obj_schema,
                    int32_t obj_id, const char *obj_name, const char *func_schema, const char *func, const char *kinds,
                    bool check_option, bool enable);
// Appends the policy of that id (when it has a row) to the table's chain.
void open_vpd_policy(Table *tab, int32_t policy_id);
// The object's policies as a new chain (null when none).
VpdPolicy *load_obj_vpd_policies(int db, int32_t obj_id);
void close_vpd_policy(Table *tab, int32_t policy_id);
void close_table_vpd_policies(Table *tab);
void free_vpd_policy(VpdPolicy *p);
void drop_vpd_policy_by_name(int db, const char *obj_schema, const char *obj_name, const char *policy);
void drop_vpd_policy_by_id(int db, int32_t policy_id, int flag);
// Sets the policy's ENABLE in its own transaction, as drop by name does
// (the same refusals and rights), and reloads the table's chain.
void enable_vpd_policy(int db, const char *obj_schema, const char *obj_name, const char *policy, bool enable);
void delete_vpd_policies(int db, int32_t obj_id);

// The door to what other subsystems build; until filled each call raises
// 245.
// Filled by: server/cata_doors.cpp `fill_catalog_doors` (get_obj_info,
//  reg_obj_info, delete_obj_info, using_table, drop_delay_gstores);
//  pl/pl_doors.cpp `pl_fill_doors` (trig_depth, find_function).
struct VpdIf {
  // SYS_OBJECTS: kind of the object of that name in the schema (0: none),
  // with its id and owner.
  int (*get_obj_info)(int db, int32_t schema, const char *name, int32_t *obj_id, int32_t *owner);
  void (*reg_obj_info)(int db, int32_t schema, int32_t owner, int32_t obj_id, const char *name, int kind, bool is_sys);
  void (*delete_obj_info)(int db, int32_t obj_id);
  // The thread's running trigger depth.
  int (*trig_depth)();
  // The session's transaction uses the table.
  bool (*using_table)(Table *tab);
  // The policy function's (schema, package or null, function) owner id and
  // object id, for the EXECUTE check; false when there is no such routine.
  bool (*find_function)(int db, int32_t schema, const char *package, const char *function, int32_t *obj_id,
                        int32_t *owner);
  // Drops (true) or forgets (false) the global stores queued on the thread.
  void (*drop_delay_gstores)(bool drop);
};
void set_vpd_if(const VpdIf &vif);
// The installed table (the start-up check of the doors).
VpdIf vpd_if_now();
void reset_vpd_if();
