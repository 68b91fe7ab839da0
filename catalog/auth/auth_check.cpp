// Privilege checks (auth_check.h). Reads only the caches: one read lock at
// a time, role lists copied before recursing.
#include "catalog/auth/auth_check.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"

namespace {

// Decides whether a user may perform an action by testing bits of cached privilege masks.
// sys_check_auth first settles two special cases, then sends ids of the system range to
// check_system_object, id 0 to check_no_object and the rest to check_object, which passes ordinary
// tables and views to general_rule. Their tests run through cache_check_auth, which strikes from
// the wanted mask what the grantee, its roles and PUBLIC_ROLE_ID hold, and succeeds when nothing
// is left. Object id 0 carries grants for a whole kind, a negated schema id those for one schema.
constexpr int32_t DUAL_ID = 101;
constexpr int32_t SYS_ENCRYPTORS_ID = 142;
constexpr int32_t MAX_SYS_OBJ_ID = 8191;
constexpr int32_t SYSDBA_ID = 1, SYSSSO_ID = 2, SYSAUDITOR_ID = 3;

// Roles of a grantee copied out of the role table (five inline).
struct Roles {
  int32_t local[5];
  int32_t *ids;
  int n;
  // Up to five ids land in the inline array; a longer list is allocated in curr_mem().
  Roles(int db, int32_t g) { n = copy_user_roles(db, g, local, 5, &ids); }
  ~Roles() {
    // Only an allocated list is freed. Copying is disabled because a copy would free the list
    // twice or point into the other object's array.
    if (ids != local) mc_free(curr_mem(), ids);
  }
  Roles(const Roles &) = delete;
  Roles &operator=(const Roles &) = delete;
};

// Bits may come from different holders: with 0x3 wanted, 0x1 from the user and 0x2 from a role
// together succeed. On false, *mask keeps the bits still lacking. No visited roles are remembered,
// so the recursion ends only if role grants form no circle.
bool own_and_roles(int db, int32_t g, int32_t o, int8_t k, uint64_t *mask) {
  *mask &= ~get_auth_mask(db, g, o, k);
  if (!*mask) return true;
  Roles r(db, g);
  for (int i = 0; i < r.n; i++)
    if (own_and_roles(db, r.ids[i], o, k, mask)) return true;
  return false;
}

struct Check {
  int db;
  int32_t user;
  uint64_t mask = 0;
  bool t(int32_t o, int8_t k, uint64_t m) {
    // A copy, because cache_check_auth clears bits in place. Each test starts from the full mask,
    // so bits held at different levels do not add up.
    uint64_t x = m;
    return cache_check_auth(db, user, o, k, &x);
  }
  // T(o, kind, A), T(0, kind, B), T(0, 0, B), T(-S, kind, B).
  bool levels(int32_t o, int8_t k, int32_t s, uint64_t a, uint64_t b) {
    // The object is tested with a, the wider levels with b: for an alter that is 0x80 on the
    // object itself but 0x200 on the kind, on all kinds or in the schema.
    return t(o, k, a) || t(0, k, b) || t(0, AK_ALL, b) || t(-s, k, b);
  }
};

// 0 means the action has no mask here, and check_no_object then refuses it.
uint64_t no_object_mask(int action) {
  switch (action) {
    case AA_SELECT: return 0x1;
    case AA_INSERT: return 0x4;
    case AA_UPDATE: return 0x2;
    case AA_DELETE: return 0x8;
    case AA_EXECUTE: return 0x20;
    case AA_REFERENCE: return 0x10;
    case AA_ALTER: return 0x200;
    case AA_DROP:
    case AA_34: return 0x400;
    case AA_33: return 0x20000;
    case AA_40: return 0x4000;
    case AA_BACKUP: return 0x800;
    case AA_RESTORE: return 0x1000;
    case AA_KILL: return AUTH_ALL_DB;
    case AA_POLICY: return AUTH_POLICY;
    case AA_AUDIT: return AUTH_AUDIT;
    case AA_TRACE: return 0x80000;
    default: return 0;
  }
}

// A check raises nothing: a schema that cannot be read is not owned.
bool owns_schema(int db, int32_t user, int32_t s) {
  // A schema with the user's own id needs no lookup.
  if (s == user) return true;
  try {
    return get_schema_owner(db, s) == user;
  } catch (ZMEx &) {
    return false;
  }
}

bool check_no_object(Check &c, int32_t s, int8_t kind, int action) {
  int db = c.db;
  switch (action) {
    case AA_CREATE: {
      const uint64_t A = 0x100, B = 0x80;
      if (c.t(0, kind, A) || c.t(0, AK_ALL, A)) return true;
      // Must return here: with s 0, -s is 0 too, and the test of B below would accept a right on
      // the whole kind that is meant to count only in the user's own schema.
      if (!s) return false;
      if (c.t(-s, kind, A) || c.t(-s, kind, B) || c.t(-s, AK_ALL, A)) return true;
      // B on the whole kind is the narrower right: it lets the user create in a schema they own
      // but not in someone else's.
      return c.t(0, kind, B) && (s == c.user || owns_schema(db, c.user, s));
    }
    case AA_GRANT: {
      if (c.t(0, AK_ALL, 0x10000)) return true;
      if (!s) return false;
      if (c.t(-s, AK_ALL, 0x10000)) return true;
      // Owning the schema is not enough to grant; the user also needs 0x100 on schemas.
      return c.t(0, AK_SCHEMA, 0x100) && owns_schema(db, c.user, s);
    }
    case AA_DBA_43:
    case AA_DBA_46:
      return c.t(0, AK_ALL, AUTH_ALL_DB);
    default:
      break;
  }
  uint64_t m = no_object_mask(action);
  if (!m) return false;
  if (c.t(0, kind, m) || c.t(0, AK_ALL, m)) return true;
  if (!s) return false;
  // After the schema-level grants, ownership of the schema permits each action that has a mask.
  return c.t(-s, kind, m) || c.t(-s, AK_ALL, m) || owns_schema(db, c.user, s);
}

constexpr char AUDIT_RESULTS[] = "SYS_AUDIT_RESULTS";

// Whether table o is named SYS_AUDIT_RESULTS: from the cached table, else
// from its SYS_TABLES row (a drop need not open the table first). A row
// that cannot be read counts as one: the check fails closed.
bool is_audit_results(int db, int32_t o) {
  ObjInfo oi{};
  if (cache_get_obj_info(db, o, oi)) {
    bool yes = oi.obj_type == OBJ_TYPE_TABLE && oi.obj_name && strcmp(oi.obj_name, AUDIT_RESULTS) == 0;
    // The name is a copy in curr_mem() and is freed only after the comparison.
    if (oi.obj_name) mc_free(curr_mem(), const_cast<char *>(oi.obj_name));
    return yes;
  }
  try {
    Table *t = sys_tables[SYSTAB_TABLES];
    if (t == nullptr) return true;
    ZMVar key = int_key(o);
    std::unique_ptr<CScan> cs(new CScan(db, t, "TABLE_ID", &key, false));
    // A row that is absent means no, while a catalogue that cannot be read means yes.
    if (!cs->begin() || !cs->next()) return false;
    char *name = get_field_str(cs.get(), "TABLE_NAME");
    bool yes = name && strcmp(name, AUDIT_RESULTS) == 0;
    // This string is returned to the context that owns it, which need not be the current one.
    if (name) mc_free(mc_owner(name), name);
    return yes;
  } catch (ZMEx &) {
    // The exception ends here, so the error it left behind is cleared as well.
    clear_error();
    return true;
  }
}

// The audit result tables, made by AUDIT as ordinary tables of SYSSSO's and
// SYSAUDITOR's schemas. Only the officer's own user or the audit right
// (with the policy right for SYSSSO's table, which records the auditor)
// reaches them, never DB_ADMIN's bits on every table.
uint64_t audit_table_mask(int db, int32_t o, int32_t s) {
  // The cheap schema test comes first, so the name is looked up only for objects of these two
  // schemas. A result of 0 tells check_object to go on with the general rule.
  if (s != SYSSSO_ID && s != SYSAUDITOR_ID) return 0;
  if (!is_audit_results(db, o)) return 0;
  return s == SYSAUDITOR_ID ? AUTH_AUDIT : AUTH_AUDIT | AUTH_POLICY;
}

// Alter / drop masks at the object (A) and the wider levels (B).
bool alter_drop(int action, uint64_t *a, uint64_t *b) {
  // The two levels use different bits for the same action. For other actions a and b stay
  // untouched and the result is false.
  if (action == AA_ALTER) {
    *a = 0x80;
    *b = 0x200;
  } else if (action == AA_DROP) {
    *a = 0x100;
    *b = 0x400;
  } else {
    return false;
  }
  return true;
}

// Tables and views: grants at the object, then index or trigger kinds.
bool general_rule(Check &c, int32_t o, int32_t s, int32_t owner, int8_t kind, int action) {
  if (c.user == owner) return true;
  uint64_t a = 0, b = 0;
  switch (action) {
    case AA_SELECT: a = b = 0x1; break;
    case AA_INSERT: a = b = 0x4; break;
    case AA_UPDATE: a = b = 0x2; break;
    case AA_DELETE: a = b = 0x8; break;
    case AA_REFERENCE: a = b = 0x10; break;
    case AA_ALTER:
    case AA_DROP: alter_drop(action, &a, &b); break;
    default: break;
  }
  // A non-zero a means the first switch knew the action, and these tests settle it. Index, trigger
  // and the remaining actions go on below.
  if (a) return c.levels(o, kind, s, a, b);
  // Creating an index, for example, passes with 0x40 on the table, with 0x100 on indexes in
  // general, on all kinds or in the schema, or with 0x80 on indexes in general.
  auto sub_kind = [&](uint64_t at_obj, int8_t k2, uint64_t bb, uint64_t d) {
    return c.t(o, kind, at_obj) || c.t(0, k2, bb) || c.t(0, AK_ALL, bb) || c.t(-s, k2, bb) || c.t(0, k2, d);
  };
  switch (action) {
    case AA_CREATE_INDEX: return sub_kind(0x40, AK_INDEX, 0x100, 0x80);
    case AA_ALTER_INDEX: return sub_kind(0x40, AK_INDEX, 0x200, 0x80);
    case AA_DROP_INDEX: return sub_kind(0x40, AK_INDEX, 0x400, 0x100);
    case AA_CREATE_TRIGGER: return sub_kind(0x200, AK_TRIGGER, 0x100, 0x80);
    case AA_ALTER_TRIGGER: return sub_kind(0x200, AK_TRIGGER, 0x200, 0x80);
    case AA_DROP_TRIGGER: return sub_kind(0x200, AK_TRIGGER, 0x400, 0x100);
    // The wider test names AK_TABLE even when the object is a view.
    case AA_33: return c.t(o, kind, 0x200) || c.t(0, AK_TABLE, 0x200);
    case AA_34: return c.t(o, kind, 0x400) || c.t(0, AK_TABLE, 0x400);
    case AA_GRANT: return c.t(0, AK_ALL, 0x10000);
    default: return false;
  }
}

bool check_object(Check &c, int32_t o, int32_t s, int32_t owner, int8_t kind, int action) {
  uint64_t a = 0, b = 0;
  switch (kind) {
    case AK_SCHEMA:
      if (c.user == owner) return true;
      if (!alter_drop(action, &a, &b)) return false;
      return c.t(o, AK_SCHEMA, a) || c.t(0, AK_SCHEMA, b) || c.t(0, AK_ALL, b) || c.t(-s, AK_SCHEMA, b);
    case AK_FIELD:
    case AK_VIEW_FIELD:
      switch (action) {
        // A column is tested at its own id alone; ownership and grants on the table are not
        // consulted here.
        case AA_SELECT: return c.t(o, kind, 0x1);
        case AA_UPDATE: return c.t(o, kind, 0x2);
        case AA_REFERENCE: return c.t(o, kind, 0x10);
        default: return false;
      }
    case AK_PROC:
    case AK_PACKAGE:
    case AK_UDT:
    case AK_SEQUENCE:
    case AK_TRIGGER:
    case AK_CLUSTER:
    case AK_SYNONYM:
      if (c.user == owner) return true;
      if (action == AA_GRANT) return c.t(0, AK_ALL, 0x10000);
      if (alter_drop(action, &a, &b)) return c.levels(o, kind, s, a, b);
      if (kind == AK_SEQUENCE) {
        // Reading a sequence passes with one of three bits, 0x1, 0x10 or 0x2, at one of the
        // levels.
        if (action == AA_SELECT)
          return c.levels(o, kind, s, 0x1, 0x1) || c.levels(o, kind, s, 0x10, 0x10) ||
                 c.levels(o, kind, s, 0x2, 0x2);
        if (action == AA_UPDATE) return c.levels(o, kind, s, 0x2, 0x2);
        return false;
      }
      // For these kinds the owner, grant, alter and drop rules above are all there is. Execution
      // is left to procedures, packages and AK_UDT.
      if (kind == AK_TRIGGER || kind == AK_CLUSTER || kind == AK_SYNONYM) return false;
      return action == AA_EXECUTE && c.levels(o, kind, s, 0x20, 0x20);
    case AK_TABLE:
      if (o < 60) return true;
      if (o < 100 && s == SYSAUDITOR_ID) return c.user == SYSAUDITOR_ID || c.t(0, AK_ALL, AUTH_AUDIT);
      if (o < 100 && s == SYSSSO_ID) return c.user == SYSSSO_ID || c.t(0, AK_ALL, AUTH_POLICY);
      // Has to come before general_rule, which would accept ordinary table grants. Here only the
      // schema's own user or every bit of m on all kinds will do.
      if (uint64_t m = audit_table_mask(c.db, o, s)) return c.user == s || c.t(0, AK_ALL, m);
      return general_rule(c, o, s, owner, kind, action);
    case AK_VIEW:
      if (o < 100) return true;
      return general_rule(c, o, s, owner, kind, action);
    default:
      return false;
  }
}

// Objects with ids of the system range, decided without their own grants.
// Only kinds whose ids are object ids: databases, tablespaces, users and
// roles number apart.
bool is_system_object(int32_t o, int8_t kind) {
  // A column id carries its table's id above the low 10 bits: 145411 is table 142, column 3, since
  // 142 * 1024 + 3 = 145411.
  if (kind == AK_FIELD) return o > 0 && (o >> 10) <= MAX_SYS_OBJ_ID;
  if (kind == AK_SCHEMA || kind == AK_DATABASE || kind == AK_TABLESPACE || kind == AK_USER || kind == AK_ROLE)
    return false;
  return o >= 1 && o <= MAX_SYS_OBJ_ID;
}

// The action is not passed in, so the answer is the same for reading and changing. Fixed
// identities are compared with the session's user, while rights are looked up for the user being
// checked.
bool check_system_object(Check &c, int32_t o, int8_t kind, int sess_db, int32_t sess_user) {
  if (kind == AK_TABLE || kind == AK_FIELD) {
    int32_t tab = kind == AK_FIELD ? (o >> 10) : o;
    // System tables and their columns are refused unless the session is in database 1.
    if (sess_db != 1) return false;
    // Tested before the SYSDBA rule, so this table needs the policy right even in a SYSDBA
    // session.
    if (tab == SYS_ENCRYPTORS_ID) {
      uint64_t m = AUTH_POLICY;
      return cache_check_auth(1, c.user, 0, AK_ALL, &m);
    }
    return sess_user == SYSDBA_ID;
  }
  if (kind == AK_VIEW) {
    if (o >= 600) return true;
    uint64_t m;
    // View ids fall into bands: below 550 for SYSDBA, 550 to 559 for SYSSSO, 560 to 599 for
    // SYSAUDITOR, and from 600 open to everyone. View 555, for instance, needs a SYSSSO session or
    // AUTH_POLICY in the session's database.
    if (o < 550) {
      if (sess_user == SYSDBA_ID) return true;
      m = AUTH_ALL_DB;
    } else if (o < 560) {
      if (sess_user == SYSSSO_ID) return true;
      m = AUTH_POLICY;
    } else {
      if (sess_user == SYSAUDITOR_ID) return true;
      m = AUTH_AUDIT;
    }
    return cache_check_auth(sess_db, c.user, 0, AK_ALL, &m);
  }
  // Other kinds with ids in the system range are allowed without a grant.
  return true;
}

bool any(int db, int32_t g, int32_t o, int8_t k) { return cache_check_any_auth(db, g, o, k); }

}  // namespace

// PUBLIC_ROLE_ID is asked last and only for the bits still lacking. The caller's mask is changed,
// so it must be set again before another call.
bool cache_check_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t *mask) {
  if (own_and_roles(db, grantee, object_id, kind, mask)) return true;
  *mask &= ~get_auth_mask(db, PUBLIC_ROLE_ID, object_id, kind);
  return *mask == 0;
}

bool cache_check_any_auth(int db, int32_t grantee, int32_t object_id, int8_t kind) {
  // One bit of any sort is enough, and the search stops at the first holder. PUBLIC_ROLE_ID is not
  // asked here, unlike in cache_check_auth.
  if (get_auth_mask(db, grantee, object_id, kind)) return true;
  Roles r(db, grantee);
  for (int i = 0; i < r.n; i++)
    if (cache_check_any_auth(db, r.ids[i], object_id, kind)) return true;
  return false;
}

bool sys_check_auth(int db, int32_t user_id, int32_t object_id, int32_t schema_id, int32_t owner_id, int8_t kind,
                    int action) {
  if (object_id == DUAL_ID) return true;
  Thd *thd = curr_thd;
  int32_t sess_user = thd ? thd->user_id : 0;
  int sess_db = thd ? thd->db_id : 0;
  // A session whose user id is -1 passes every check. Without a thread the id is 0, which matches
  // none of the fixed users.
  if (sess_user == -1) return true;
  Check c{db, user_id};
  if (object_id != 0 && is_system_object(object_id, kind))
    return check_system_object(c, object_id, kind, sess_db, sess_user);
  if (object_id == 0) return check_no_object(c, schema_id, kind, action);
  return check_object(c, object_id, schema_id, owner_id, kind, action);
}

bool sys_check_any_auth(int db, int32_t user_id, int32_t o, int32_t s, int32_t owner_id, int8_t kind) {
  // The schema tests are skipped for s 0, as -s would repeat the two tests before them.
  if (o == 0) return any(db, user_id, 0, kind) || any(db, user_id, 0, AK_ALL) ||
                     (s && (any(db, user_id, -s, kind) || any(db, user_id, -s, AK_ALL)));
  switch (kind) {
    case AK_SCHEMA:
    case AK_PROC:
    case AK_SEQUENCE:
    case AK_TRIGGER:
    case AK_PACKAGE:
    case AK_UDT:
      // The owner passes outright for these kinds only; tables and views enter below and are
      // judged by grants alone.
      if (user_id == owner_id) return true;
      [[fallthrough]];
    case AK_TABLE:
    case AK_VIEW:
      return any(db, user_id, o, kind) || any(db, user_id, 0, kind) || any(db, user_id, 0, AK_ALL) ||
             any(db, user_id, -s, kind);
    case AK_FIELD:
      return any(db, user_id, o, AK_FIELD);
    default:
      return false;
  }
}
