/*
 * Holds the one table of function pointers through which table DDL calls other layers. It starts
 * out full of stubs that raise ERR_NO_SUPPORT, so callers need no null test. set_tab_ddl_if
 * rewrites the table in place, and tab_ddl_if returns a reference to it, so a later change shows
 * through references taken earlier.
 */
#include "catalog/table/tab_ddl_if.h"

#include "base/err.h"

namespace {

// Level 3 always throws.
void not_ready() { zm_raise(3, ERR_NO_SUPPORT); }

TabDdlIf defaults() {
  // Zeroed first: a member added to the struct without a stub below would stay null and crash its
  // caller instead of raising.
  TabDdlIf f{};
  f.drop_serial = [](int32_t, int32_t) { not_ready(); };
  f.audit_alter = [](int32_t, int, const char *, int, int) { not_ready(); };
  f.using_table = [](int32_t, int32_t) -> bool {
    not_ready();
    // Never reached, as not_ready throws; it only gives the function a result.
    return false;
  };
  f.have_fk_depend = [](Table *, Index *) -> bool {
    not_ready();
    return false;
  };
  f.remove_constraints = [](int32_t, int32_t) { not_ready(); };
  f.remove_fk_constraints = [](int32_t, int32_t) { not_ready(); };
  f.forget_key_constraint = [](Table *, Index *) { not_ready(); };
  f.invalidate_depend_objs = [](int32_t, int32_t, int, int) { not_ready(); };
  f.remove_depend = [](int32_t, int32_t) { not_ready(); };
  f.remove_depended = [](int32_t, int32_t) { not_ready(); };
  f.delete_obj_info = [](int32_t, int32_t) { not_ready(); };
  f.drop_synonym_of = [](int32_t, int32_t, const char *) { not_ready(); };
  f.del_obj_audits = [](int32_t, int32_t) { not_ready(); };
  f.delete_trig_defines = [](int32_t, int32_t) { not_ready(); };
  f.remove_acls = [](int32_t, int32_t, int) { not_ready(); };
  f.acl_chg_obj_owner = [](int32_t, int32_t, int, int32_t, int32_t) { not_ready(); };
  f.unreg_statis = [](int32_t, int32_t) { not_ready(); };
  f.modi_send_ddl = [](int, int32_t, int32_t, int, int32_t, const char *) { not_ready(); };
  f.modi_send_tab_ddl = [](int, int32_t, int32_t, int, int32_t, const char *, Table *) { not_ready(); };
  f.build_btree_index = [](Index *, Table *, int, int, int) { not_ready(); };
  f.build_fullt_index = [](Index *, Table *, int, int, int) { not_ready(); };
  f.build_bitmap_index = [](Index *, Table *, int, int, int) { not_ready(); };
  f.btlet_gsto_no = [](const void *) -> uint32_t {
    not_ready();
    return 0;
  };
  f.rfc_check_btlet = [](uint16_t, uint32_t, const uint8_t *, int) -> int {
    not_ready();
    return 0;
  };
  f.rfc_btlet_get_min_val = [](uint16_t, uint32_t, ZMVar *, int) { not_ready(); };
  f.rfc_btlet_get_max_val = [](uint16_t, uint32_t, ZMVar *, int) { not_ready(); };
  return f;
}

// Filled during static initialisation, so installers must run after that: one called from another
// file's static initialiser could be overwritten here.
TabDdlIf g_if = defaults();

}  // namespace

// A null member goes back to its stub, not to the value it had before. The macro relies on the
// names f and d in the setter, and a member without its own KEEP line would ignore what the caller
// passes.
#define KEEP(m) g_if.m = f.m ? f.m : d.m
void set_tab_ddl_if(const TabDdlIf &f) {
  TabDdlIf d = defaults();
  KEEP(drop_serial);
  KEEP(audit_alter);
  KEEP(using_table);
  KEEP(have_fk_depend);
  KEEP(remove_constraints);
  KEEP(remove_fk_constraints);
  KEEP(forget_key_constraint);
  KEEP(invalidate_depend_objs);
  KEEP(remove_depend);
  KEEP(remove_depended);
  KEEP(delete_obj_info);
  KEEP(drop_synonym_of);
  KEEP(del_obj_audits);
  KEEP(delete_trig_defines);
  KEEP(remove_acls);
  KEEP(acl_chg_obj_owner);
  KEEP(unreg_statis);
  KEEP(modi_send_ddl);
  KEEP(modi_send_tab_ddl);
  KEEP(build_btree_index);
  KEEP(build_fullt_index);
  KEEP(build_bitmap_index);
  KEEP(btlet_gsto_no);
  KEEP(rfc_check_btlet);
  KEEP(rfc_btlet_get_min_val);
  KEEP(rfc_btlet_get_max_val);
}
#undef KEEP

void reset_tab_ddl_if() { g_if = defaults(); }

const TabDdlIf &tab_ddl_if() { return g_if; }
// A fresh copy, so comparing with it or changing it leaves the live table alone.
TabDdlIf tab_ddl_if_defaults() { return defaults(); }
