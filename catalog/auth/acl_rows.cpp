// Revokes, the right to pass bits on, owner changes and removals of grant
// rows (SYS_ACLS), and the lookups of what a grantee may pass on
// (role_grant.h). Rows change in the caller's transaction; a revoke's
// cache changes also go to the other nodes as AuthNot 6 and 5.
#include <algorithm>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_login.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Edits grant rows and keeps the authorisation cache in step with them. A grantee can hold several
// rows on one object, one per grantor for instance, while the cache has a single ORed item, so
// clearing bits for one row may also clear what another row still grants; sys_revoke therefore
// reads the rows again afterwards. Changes to REGRANT alone leave the cache untouched, since it
// holds only AUTHORITY bits.
constexpr int32_t COLUMN_SHIFT = 10;

Table *acls_table() { return open_sys_table(SYSTAB_ACLS); }

// A record laid out like SYS_ACLS, every cell unset.
struct AclRec {
  // Must stay declared before rec, which takes its size and data pointer from this vector during
  // construction.
  std::vector<ZMVar> cells;
  Record rec;
  AclRec() : cells((size_t)acls_table()->field_num, ZMVar{}), rec{(uint16_t)cells.size(), cells.data()} {}
};

std::unique_ptr<CScan> rows_on(int db, int32_t object_id, int8_t kind, bool modify) {
  ZMVar ko = int_key(object_id), kk = int_key(kind);
  std::unique_ptr<CScan> cs(new CScan(db, acls_table(), "OBJECT_ID", &ko, modify));
  cs->add_key("OBJECT_TYPE", &kk);
  return cs;
}

std::unique_ptr<CScan> grantee_rows_on(int db, int32_t grantee, int32_t object_id, int8_t kind) {
  ZMVar kg = int_key(grantee), ko = int_key(object_id), kk = int_key(kind);
  std::unique_ptr<CScan> cs(new CScan(db, acls_table(), "GRANTEE_ID", &kg, false));
  cs->add_key("OBJECT_ID", &ko);
  cs->add_key("OBJECT_TYPE", &kk);
  return cs;
}

// A role is looked up before a user, so a role wins when both bear the name. An id of 0 means not
// found, and a name that is neither raises an error.
int32_t grantee_of(int db, const char *name) {
  int32_t id = get_role_id(db, name);
  if (!id) id = get_user_id(db, name);
  if (!id) zm_raise(ERROR, ERR_USER_NO_EXIST, name);
  return id;
}

uint64_t mask_col(CScan *cs, const char *col) { return (uint64_t)get_field_i8(cs, col); }

// Deletes every row on (object, kind) whose object id passes `keep_obj`,
// revoking what it granted from its grantee's cache item.
template <class F>
void remove_rows(int db, int32_t object_id, int8_t kind, F &&keep_obj) {
  // Every row on the object is visited, so the bits of several grantors are all cleared and
  // nothing has to be put back as in sys_revoke.
  std::unique_ptr<CScan> cs = rows_on(db, object_id, kind, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t obj = get_field_i4(cs.get(), "OBJECT_ID");
    if (!keep_obj(obj)) continue;
    // The cache call comes before the removal because its arguments are read from the scan's
    // current row.
    cache_revoke_auth(db, get_field_i4(cs.get(), "GRANTEE_ID"), obj, kind, mask_col(cs.get(), "AUTHORITY"));
    cs->remove();
  }
}

// Column grants of a table or view: rows of the column kind whose object
// id names one of its columns.
void remove_column_rows(int db, int32_t object_id, int8_t col_kind) {
  ZMVar kk = int_key(col_kind);
  // The scan is keyed by kind alone, so it passes over the column grants of every table or view of
  // that kind in the database and filters them below.
  std::unique_ptr<CScan> cs(new CScan(db, acls_table(), "OBJECT_TYPE", &kk, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t obj = get_field_i4(cs.get(), "OBJECT_ID");
    // The owning object's id sits above the low 10 bits: column id 5123 is 5 * 1024 + 3, and 5123
    // >> 10 gives object 5.
    if ((obj >> COLUMN_SHIFT) != object_id) continue;
    cache_revoke_auth(db, get_field_i4(cs.get(), "GRANTEE_ID"), obj, col_kind, mask_col(cs.get(), "AUTHORITY"));
    cs->remove();
  }
}

}  // namespace

// Works in two passes: the first takes the bits out of the matching rows and the cache and notes
// the grantees it touched, the second restores to the cache what their remaining rows still grant.
// A grantee name that does not exist raises an error before any row changes.
void sys_revoke(int db, int32_t revoker, const char *grantee, int32_t object_id, int32_t schema_id,
                int32_t owner_id, int8_t kind, uint64_t mask, bool cascade) {
  int32_t sess_user = curr_thd ? curr_thd->user_id : 0;
  bool admin = sys_check_auth(db, sess_user, object_id, schema_id, owner_id, kind, AA_GRANT);
  int32_t g = grantee_of(db, grantee);
  // Picks the rows to revoke from. Without admin, the revoker must be the row's grantor or
  // original grantor. With cascade, rows that the grantee itself granted match too: for revoker 1
  // and grantee 2, the row (origin 1, grantor 2, grantee 3) is taken along with (origin 1, grantor
  // 1, grantee 2).
  auto affected = [&](CScan *cs) {
    int32_t org = get_field_i4(cs, "ORG_GRANTOR_ID"), gr = get_field_i4(cs, "GRANTOR_ID"),
            ge = get_field_i4(cs, "GRANTEE_ID");
    if ((admin || org == revoker || gr == revoker) && ge == g) return true;
    return cascade && (admin || org == revoker) && gr == g;
  };
  std::vector<int32_t> touched;
  {
    std::unique_ptr<CScan> cs = rows_on(db, object_id, kind, true);
    if (cs->begin())
      while (cs->next()) {
        if (!affected(cs.get())) continue;
        uint64_t a = mask_col(cs.get(), "AUTHORITY");
        if (!(a & mask)) continue;
        int32_t ge = get_field_i4(cs.get(), "GRANTEE_ID");
        // With a = 7 and mask = 2 the row stays with 5; with a = 2 nothing would be left and the
        // row is removed. REGRANT loses the same bits, so a right that is gone can no longer be
        // passed on.
        if (a & ~mask) {
          AclRec n;
          Table *t = acls_table();
          set_field_i8(&n.rec, t, "AUTHORITY", (int64_t)(a & ~mask));
          set_field_i8(&n.rec, t, "REGRANT", (int64_t)(mask_col(cs.get(), "REGRANT") & ~mask));
          cs->update(&n.rec);
        } else {
          cs->remove();
        }
        // Clears the whole mask, including bits that this grantee may still have through other
        // rows; the second pass adds those back.
        cache_revoke_auth(db, ge, object_id, kind, mask);
        auth_notify(AUTH_REVOKED, db, ge, object_id, kind, mask, nullptr);
        // A grantee with several matching rows is listed once.
        if (std::find(touched.begin(), touched.end(), ge) == touched.end()) touched.push_back(ge);
      }
  }
  if (touched.empty()) return;
  // The cache item of a grantee is the OR over all its rows on the key:
  // what other grantors still grant is put back, not only what the
  // revoked rows kept.
  std::unique_ptr<CScan> cs = rows_on(db, object_id, kind, false);
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t ge = get_field_i4(cs.get(), "GRANTEE_ID");
    if (std::find(touched.begin(), touched.end(), ge) == touched.end()) continue;
    uint64_t a = mask_col(cs.get(), "AUTHORITY");
    if (!a) continue;
    // Example: rows from two grantors hold 1 and 3, and bit 1 of the first is revoked. The cache
    // item drops from 3 to 2, then the second row's 3 brings it back to 3. This relies on the scan
    // seeing the row changes made above.
    cache_add_auth(db, ge, object_id, kind, a);
    auth_notify(AUTH_GRANTED, db, ge, object_id, kind, a, nullptr);
  }
}

// Takes away only the right to pass bits on: AUTHORITY and the cache stay as they are, and the row
// is kept even when its REGRANT becomes 0. Only rows where the revoker is the grantor or original
// grantor are changed.
void sys_revoke_regrant(int db, int32_t revoker, const char *grantee, int32_t object_id, int8_t kind,
                        uint64_t mask) {
  int32_t g = grantee_of(db, grantee);
  std::unique_ptr<CScan> cs = rows_on(db, object_id, kind, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    if (get_field_i4(cs.get(), "GRANTEE_ID") != g) continue;
    if (get_field_i4(cs.get(), "ORG_GRANTOR_ID") != revoker && get_field_i4(cs.get(), "GRANTOR_ID") != revoker)
      continue;
    uint64_t r = mask_col(cs.get(), "REGRANT");
    if (!(r & mask)) continue;
    AclRec n;
    set_field_i8(&n.rec, acls_table(), "REGRANT", (int64_t)(r & ~mask));
    cs->update(&n.rec);
  }
}

void acl_chg_obj_owner(int db, int32_t old_owner, int32_t new_owner, int32_t object_id, int8_t kind) {
  std::unique_ptr<CScan> cs = rows_on(db, object_id, kind, true);
  if (!cs->begin()) return;
  Table *t = acls_table();
  while (cs->next()) {
    int32_t org = get_field_i4(cs.get(), "ORG_GRANTOR_ID"), gr = get_field_i4(cs.get(), "GRANTOR_ID"),
            ge = get_field_i4(cs.get(), "GRANTEE_ID");
    // A new record for each row, so that cells set for one row are not carried into the next
    // update.
    AclRec n;
    if (org == old_owner) {
      set_field_i4(&n.rec, t, "ORG_GRANTOR_ID", new_owner);
      // Rows further down the chain keep their immediate grantor; only their origin moves to the
      // new owner.
      if (gr == old_owner) set_field_i4(&n.rec, t, "GRANTOR_ID", new_owner);
      cs->update(&n.rec);
    } else if (ge == old_owner && gr == -1) {
      // The old owner's own row, with grantor -1, changes its grantee, so the cached bits have to
      // move as well. In the branch above the grantees stay the same and the cache needs no
      // change.
      uint64_t a = mask_col(cs.get(), "AUTHORITY");
      set_field_i4(&n.rec, t, "GRANTEE_ID", new_owner);
      cs->update(&n.rec);
      cache_revoke_auth(db, old_owner, object_id, kind, a);
      cache_add_auth(db, new_owner, object_id, kind, a);
    }
  }
}

void remove_acls(int db, int32_t object_id, int8_t kind) {
  remove_rows(db, object_id, kind, [](int32_t) { return true; });
  if (kind == AK_TABLE) remove_column_rows(db, object_id, AK_FIELD);
  if (kind == AK_VIEW) remove_column_rows(db, object_id, AK_VIEW_FIELD);
}

// Empties the user, grant and role member tables with unkeyed scans. The cache is not touched
// here; cache_remove_all_auths clears it.
void drop_all_auths(int db) {
  for (int pos : {SYSTAB_USERS, SYSTAB_ACLS, SYSTAB_ROLE_MEMBERS}) {
    std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), nullptr, nullptr, true));
    if (!cs->begin()) continue;
    while (cs->next()) cs->remove();
  }
}

// ORs REGRANT over all the grantee's rows on the object; 0 when there are none.
uint64_t get_regrant_mask(int db, int32_t grantee, int32_t object_id, int8_t kind) {
  std::unique_ptr<CScan> cs = grantee_rows_on(db, grantee, object_id, kind);
  uint64_t m = 0;
  if (cs->begin())
    while (cs->next()) m |= mask_col(cs.get(), "REGRANT");
  return m;
}

// Gives one entry per row without merging, so each mask stays tied to its grantor and origin. Rows
// with a REGRANT of 0 are listed too.
std::vector<RegrantAuth> sys_get_regrant_auth(int db, int32_t grantee, int32_t object_id, int8_t kind) {
  std::vector<RegrantAuth> out;
  std::unique_ptr<CScan> cs = grantee_rows_on(db, grantee, object_id, kind);
  if (cs->begin())
    while (cs->next()) out.push_back({get_field_i4(cs.get(), "GRANTOR_ID"), mask_col(cs.get(), "REGRANT"),
                      get_field_i4(cs.get(), "ORG_GRANTOR_ID")});
  return out;
}
