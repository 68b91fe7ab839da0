// Security-label policy catalog: policies, levels and categories, the
// lookups over them and label texts (label_policy.h).
#include "catalog/auth/label_policy.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/label_policy_int.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Maintains the rows of SYS_POLICIES, SYS_LEVELS and SYS_CATEGORIES and translates labels to and
// from text. Most functions open a keyed scan through policy_row or member_rows and let has_row
// place it on the first match; the row is then read, updated or removed through that same scan.
// Levels and categories hang off a policy by its id in PID, so changes made by policy name first
// resolve that id with policy_id_or_raise. Drops also consult policy_in_use, which looks for users
// and tables bound to the policy.
constexpr int E_NO_AUTH = 168;
constexpr int E_POLICY_EXIST = 296;
constexpr int E_PLEVEL_EXIST = 298;
constexpr int E_PCATA_EXIST = 300;
constexpr int E_PCATA_NOT_EXIST = 301;
constexpr int E_DROP_USED_PLEVEL = 302;
constexpr int E_TOO_MANY_PCATA = 306;
constexpr int E_DROP_USED_PCATE = 314;
constexpr int E_LEVEL_ID_EXIST = 863;
constexpr int AUDIT_OBJ_POLICY = 23;

// Rows of `pos` with PID = pid (and NAME = name when given).
std::unique_ptr<CScan> member_rows(int db, int pos, int32_t pid, const char *name, bool modify) {
  // With a null name the scan covers every member of the policy; add_policy_category, drop_policy
  // and label_to_text use it that way. Pass modify as true when the row found will be updated or
  // removed.
  ZMVar k = int_key(pid);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), "PID", &k, modify));
  if (name) {
    ZMVar n = text_key(name);
    cs->add_key("NAME", &n);
  }
  return cs;
}

// Leaves the scan on its first row, so a true result means that fields can be read, or the row
// changed, straight away. Each call begins the scan again.
bool has_row(CScan *cs) { return cs->begin() && cs->next(); }

std::unique_ptr<CScan> policy_row(int db, const char *name, bool modify) {
  ZMVar k = text_key(name);
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(SYSTAB_POLICIES), "POLICY_NAME", &k, modify));
}

// Works on the row the scan already stands on, so has_row must have returned true first. Only the
// one named column is set in the record.
void set_name(CScan *cs, const char *col, const char *name) {
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_str(&rec, t, col, name);
  cs->update(&rec);
}

void insert_member(int db, int pos, int32_t pid, const char *id_col, int32_t id, const char *name) {
  Table *t = open_sys_table(pos);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "PID", pid);
  set_field_i4(&rec, t, id_col, id);
  set_field_str(&rec, t, "NAME", name);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
}

void delete_rows(CScan *cs) {
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// Absence is -1 and not 0, because 0 is a valid category id.
int32_t member_id(int db, int pos, int32_t pid, const char *name, const char *id_col) {
  std::unique_ptr<CScan> cs = member_rows(db, pos, pid, name, false);
  return has_row(cs.get()) ? get_field_i4(cs.get(), id_col) : -1;
}

void rename_member(int db, int pos, const char *policy, const char *old_name, const char *new_name, int e_exist,
                   int e_absent) {
  int32_t pid = policy_id_or_raise(db, policy);
  // The new name is tested before the old one is looked up, so renaming a member to its present
  // name raises e_exist. The temporary scan is destroyed at the end of the condition, before the
  // modifying scan below is opened.
  if (has_row(member_rows(db, pos, pid, new_name, false).get())) zm_raise(ERROR, e_exist, new_name);
  std::unique_ptr<CScan> cs = member_rows(db, pos, pid, old_name, true);
  if (!has_row(cs.get())) zm_raise(ERROR, e_absent, old_name);
  set_name(cs.get(), "NAME", new_name);
}

void drop_member(int db, int pos, const char *policy, const char *name, int e_used, int e_absent) {
  int32_t pid = policy_id_or_raise(db, policy);
  // The test is on the whole policy: one bound user or table blocks the drop of each of its levels
  // and categories, even one that no label uses. The error therefore names the policy, not the
  // member.
  if (policy_in_use(db, pid)) zm_raise(ERROR, e_used, policy);
  std::unique_ptr<CScan> cs = member_rows(db, pos, pid, name, true);
  if (!has_row(cs.get())) zm_raise(ERROR, e_absent, name);
  cs->remove();
}

bool any_bound(int db, int pos, int32_t pid) {
  ZMVar k = int_key(pid);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), "XLS_PID", &k, false));
  return has_row(cs.get());
}

}  // namespace

// Turns the 0 that get_policy_id gives for an absent policy into an error, so callers can use the
// result as a PID key without a test.
int32_t policy_id_or_raise(int db, const char *name) {
  int32_t pid = get_policy_id(db, name);
  if (pid < 1) zm_raise(ERROR, E_POLICY_NOT_EXIST, name);
  return pid;
}

int32_t create_policy(int db, const char *name) {
  // Tested before alloc_oid, so a duplicate name uses up no id.
  if (check_exist_policy(db, name)) zm_raise(ERROR, E_POLICY_EXIST, name);
  Table *t = open_sys_table(SYSTAB_POLICIES);
  int32_t id = alloc_oid(db);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "POLICY_ID", id);
  set_field_str(&rec, t, "POLICY_NAME", name);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
  return id;
}

void rename_policy(int db, const char *old_name, const char *new_name) {
  if (check_exist_policy(db, new_name)) zm_raise(ERROR, E_POLICY_EXIST, new_name);
  std::unique_ptr<CScan> cs = policy_row(db, old_name, true);
  if (!has_row(cs.get())) zm_raise(ERROR, E_POLICY_NOT_EXIST, old_name);
  set_name(cs.get(), "POLICY_NAME", new_name);
}

void drop_policy(int db, const char *name) {
  Thd *thd = curr_thd;
  int32_t user = thd ? thd->user_id : 0;
  // The right is checked before the name is looked up, so a caller without it gets the same error
  // whether or not the policy exists. Without a current thread the check runs for user 0.
  if (!sys_check_auth(db, user, 0, 0, 0, AK_DATABASE, AA_POLICY)) zm_raise(ERROR, E_NO_AUTH);
  std::unique_ptr<CScan> cs = policy_row(db, name, true);
  if (!has_row(cs.get())) zm_raise(ERROR, E_POLICY_NOT_EXIST, name);
  // The id is read while the scan still stands on the row; the use check, both member deletions
  // and the drop record need it after the row has gone.
  int32_t pid = get_field_i4(cs.get(), "POLICY_ID");
  if (policy_in_use(db, pid)) zm_raise(ERROR, E_DROP_USED_PLEVEL, name);
  cs->remove();
  // The scan is a temporary that lives until the end of the statement, so the raw pointer stays
  // valid throughout delete_rows.
  delete_rows(member_rows(db, SYSTAB_LEVELS, pid, nullptr, true).get());
  delete_rows(member_rows(db, SYSTAB_CATEGORIES, pid, nullptr, true).get());
  policy_modi_send_drop(db, thd ? thd->schema_id : 0, AUDIT_OBJ_POLICY, pid, thd ? thd->stmt_text : nullptr);
}

void add_policy_level(int db, const char *policy, const char *level, int32_t level_id) {
  int32_t pid = policy_id_or_raise(db, policy);
  // Both the name and the id must be new within the policy. A label stores only the level id, and
  // label_to_text takes the first level with that id, so a shared id would make the name
  // ambiguous.
  if (check_exist_level(db, pid, level)) zm_raise(ERROR, E_PLEVEL_EXIST, level);
  ZMVar k = int_key(pid), l = int_key(level_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_LEVELS), "PID", &k, false));
  cs->add_key("LID", &l);
  if (has_row(cs.get())) zm_raise(ERROR, E_LEVEL_ID_EXIST, level_id);
  insert_member(db, SYSTAB_LEVELS, pid, "LID", level_id, level);
}

void rename_level(int db, const char *policy, const char *old_name, const char *new_name) {
  rename_member(db, SYSTAB_LEVELS, policy, old_name, new_name, E_PLEVEL_EXIST, E_PLEVEL_NOT_EXIST);
}

void drop_policy_level(int db, const char *policy, const char *level) {
  drop_member(db, SYSTAB_LEVELS, policy, level, E_DROP_USED_PLEVEL, E_PLEVEL_NOT_EXIST);
}

int32_t add_policy_category(int db, const char *policy, const char *category) {
  int32_t pid = policy_id_or_raise(db, policy);
  if (check_exist_category(db, pid, category)) zm_raise(ERROR, E_PCATA_EXIST, category);
  uint64_t taken = 0;
  std::unique_ptr<CScan> cs = member_rows(db, SYSTAB_CATEGORIES, pid, nullptr, false);
  if (cs->begin())
    while (cs->next()) {
      int32_t c = get_field_i4(cs.get(), "CID");
      // The range test keeps the shift defined and ignores an id that has no bit in a label.
      if (c >= 0 && c < LABEL_MAX_CATEGORIES) taken |= 1ull << c;
    }
  // Finds the lowest clear bit: with ids 0, 1 and 3 present, taken is 0b1011 and the new id is 2.
  // The id of a dropped category is thus given out again. When all 48 are taken the loop stops at
  // 48 and the error is raised.
  int32_t cid = 0;
  while (cid < LABEL_MAX_CATEGORIES && (taken & (1ull << cid))) cid++;
  if (cid == LABEL_MAX_CATEGORIES) zm_raise(ERROR, E_TOO_MANY_PCATA);
  insert_member(db, SYSTAB_CATEGORIES, pid, "CID", cid, category);
  return cid;
}

void rename_category(int db, const char *policy, const char *old_name, const char *new_name) {
  rename_member(db, SYSTAB_CATEGORIES, policy, old_name, new_name, E_PCATA_EXIST, E_PCATA_NOT_EXIST);
}

void drop_policy_category(int db, const char *policy, const char *category) {
  drop_member(db, SYSTAB_CATEGORIES, policy, category, E_DROP_USED_PCATE, E_PCATA_NOT_EXIST);
}

int32_t get_policy_id(int db, const char *name) {
  std::unique_ptr<CScan> cs = policy_row(db, name, false);
  // A result of 0 means no such policy, which policy_id_or_raise relies on.
  return has_row(cs.get()) ? get_field_i4(cs.get(), "POLICY_ID") : 0;
}

char *get_policy_name(int db, int32_t policy_id) {
  ZMVar k = int_key(policy_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_POLICIES), "POLICY_ID", &k, false));
  return has_row(cs.get()) ? get_field_str(cs.get(), "POLICY_NAME") : nullptr;
}

int32_t get_level_id(int db, int32_t policy_id, const char *name) {
  return member_id(db, SYSTAB_LEVELS, policy_id, name, "LID");
}

int32_t get_cate_id(int db, int32_t policy_id, const char *name) {
  return member_id(db, SYSTAB_CATEGORIES, policy_id, name, "CID");
}

bool check_exist_policy(int db, const char *name) { return has_row(policy_row(db, name, false).get()); }

bool check_exist_level(int db, int32_t policy_id, const char *name) {
  return has_row(member_rows(db, SYSTAB_LEVELS, policy_id, name, false).get());
}

bool check_exist_category(int db, int32_t policy_id, const char *name) {
  return has_row(member_rows(db, SYSTAB_CATEGORIES, policy_id, name, false).get());
}

bool policy_in_use(int db, int32_t policy_id) {
  // Tables are looked at only when no user is bound.
  return any_bound(db, SYSTAB_USERS, policy_id) || any_bound(db, SYSTAB_TABLES, policy_id);
}

// With level L of id 3 and categories C1 and C2 of ids 0 and 2, "L:C1,C2" gives 3 << 48 | 0b101,
// that is 0x0003000000000005. Text without a colon is all categories, and the level part stays 0.
uint64_t str_to_label(int db, int32_t policy_id, char *text) {
  char *cats = text;
  uint64_t label = 0;
  if (char *colon = strchr(text, ':')) {
    *colon = '\0';
    cats = colon + 1;
    int32_t lid = get_level_id(db, policy_id, text);
    // The colon has been overwritten by now, so the message shows the level name alone.
    if (lid <= 0) zm_raise(ERROR, E_PLEVEL_NOT_EXIST, text);
    label = make_label(lid, 0);
  }
  // An empty last piece (a trailing comma, or no list) is no name.
  for (char *p = cats; *p;) {
    char *comma = strchr(p, ',');
    if (comma) *comma = '\0';
    int32_t cid = get_cate_id(db, policy_id, p);
    // Besides catching an unknown name (-1), the range test keeps the shift below from reaching
    // the level bits at 48 and up.
    if (cid < 0 || cid >= LABEL_MAX_CATEGORIES) zm_raise(ERROR, E_PCATA_NOT_EXIST, p);
    // Setting a bit twice changes nothing, so a repeated name is harmless.
    label |= 1ull << cid;
    if (!comma) break;
    p = comma + 1;
  }
  return label;
}

bool label_to_text(int db, int32_t policy_id, uint64_t label, char *out, int cap) {
  constexpr int MAX_TEXT = 1997;
  // The shift leaves the top 16 bits, so lid lies between 0 and 65535.
  const int32_t lid = (int32_t)(label >> LABEL_LEVEL_SHIFT);
  ZMVar k = int_key(policy_id), l = int_key(lid);
  std::string text;
  {
    std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_LEVELS), "PID", &k, false));
    cs->add_key("LID", &l);
    // Returns before out is written, so a caller must not read the buffer after false.
    if (!has_row(cs.get())) return false;
    char *name = get_field_str(cs.get(), "NAME");
    if (name) {
      text = name;
      // get_field_str hands back an allocated string; it is freed through its owning context once
      // the text has been copied.
      mc_free(mc_owner(name), name);
    }
  }
  const uint64_t cats = label & ((1ull << LABEL_LEVEL_SHIFT) - 1);
  std::unique_ptr<CScan> cs = member_rows(db, SYSTAB_CATEGORIES, policy_id, nullptr, false);
  bool first = true;
  if (cs->begin())
    while (cs->next()) {
      int32_t cid = get_field_i4(cs.get(), "CID");
      // Masking with 63 keeps the shift defined for any id. An id of -1 becomes bit 63, which is
      // clear in cats since only bits 0 to 47 remain there.
      if (!(cats & (1ull << (cid & 63)))) continue;
      char *name = get_field_str(cs.get(), "NAME");
      std::string n = name ? name : "";
      if (name) mc_free(mc_owner(name), name);
      // A name that would pass the text's limit is left out.
      if (text.size() + n.size() > MAX_TEXT) continue;
      // The flag changes only when a name is really added, so the colon goes before the first name
      // kept, even if earlier ones were left out.
      text += first ? ":" : ",";
      text += n;
      first = false;
    }
  // Cuts the text to cap - 1 characters if the buffer is smaller, and still ends it with a NUL.
  snprintf(out, (size_t)cap, "%s", text.c_str());
  return true;
}
