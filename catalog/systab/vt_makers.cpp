/*
 * Finds the function that makes a virtual table's rows in two steps: a constant table turns a
 * table id into an entry with a maker name, and an array of atomic slots holds the function
 * registered under that name. Registration goes in by name and lookup comes by id; they meet at
 * the entry's position, which is also its slot number. A maker must therefore be registered before
 * its table is scanned, or the lookup raises an error.
 */
#include "catalog/systab/vt_makers.h"

#include <atomic>
#include <cstring>

#include "base/err.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/vt_storage.h"
#include "cluster/pipe/rpc_pipe.h"

// The ids have gaps (131 to 133 and 140 are absent), so entries are found by search, not by offset
// from 101. Local and cluster-wide ids share one maker: 116 and 152 both lead to
// sys_stores_rows_maker.
const VtMakerDef g_vt_maker_defs[VT_MAKER_NUM] = {
    {101, 0, "dual_rows_maker"},
    {102, 0, "sys_views_rows_maker"},
    {103, 0, "sys_errdefs_rows_maker"},
    {104, 0, "systab_rows_maker"},
    {105, 150, "sys_sessions_rows_maker"},
    {106, 151, "sys_thd_status_rows_maker"},
    {107, 0, "sys_datatypes_rows_maker"},
    {108, 0, "sys_operators_rows_maker"},
    {109, 0, "sys_methods_rows_maker"},
    {110, 172, "sys_vars_rows_maker"},
    {111, 0, "sys_charsets_rows_maker"},
    {112, 0, "sys_ctlvars_rows_maker"},
    {113, 0, "sys_clusters_rows_maker"},
    {114, 0, "sys_gstores_rows_maker"},
    {115, 0, "sys_lgstores_rows_maker"},
    {116, 152, "sys_stores_rows_maker"},
    {117, 153, "sys_free_stores_rows_maker"},
    {118, 154, "sys_droped_stores_rows_maker"},
    {119, 155, "sys_delay_stores_rows_maker"},
    {120, 156, "sys_spaces_rows_maker"},
    {121, 157, "sys_dfile_rows_maker"},
    {122, 174, "sys_glocks_rows_maker"},
    {123, 175, "sys_gowners_rows_maker"},
    {124, 176, "sys_gwaiters_rows_maker"},
    {125, 158, "sys_locks_rows_maker"},
    {126, 159, "sys_lowners_rows_maker"},
    {127, 160, "sys_lwaiters_rows_maker"},
    {128, 161, "sys_trans_rows_maker"},
    {129, 162, "sys_run_info_maker"},
    {130, 163, "sys_monitor_maker"},
    {134, 177, "sys_free_gstores_rows_maker"},
    {135, 167, "sys_thd_session_rows_maker"},
    {136, 168, "sys_ov_stores_rows_maker"},
    {137, 169, "sys_mem_status_maker"},
    {138, 170, "sys_forbidden_ips_rows_maker"},
    {139, 171, "sys_back_white_list_rows_maker"},
    {141, 0, "sys_keywords"},
    {142, 0, "sys_encryptor_maker"},
};

namespace {

// One slot per entry, set once by the maker's owner (release) and read by
// any scan (acquire).
std::atomic<VtRowsMaker> g_makers[VT_MAKER_NUM];

// `d` must point into g_vt_maker_defs itself; the subtraction means nothing for a copied entry.
int index_of(const VtMakerDef *d) { return (int)(d - g_vt_maker_defs); }

int64_t systab_maker(MemCtx *mem, const SysRowSink &out) { return systab_rows_maker(mem, out); }

// Runs during static initialization, so this maker needs no install call. The definitions and
// slots are initialized statically, before this dynamic initializer can touch them.
[[maybe_unused]] const bool own_registered = set_vt_rows_maker("systab_rows_maker", systab_maker);

}  // namespace

const VtMakerDef *find_vt_maker_def(int id) {
  // Zero in `all_id` means no twin. Without this test, id 0 would match the first such entry and
  // return dual_rows_maker.
  if (id <= 0) return nullptr;
  for (const VtMakerDef &d : g_vt_maker_defs)
    if (d.local_id == id || d.all_id == id) return &d;
  return nullptr;
}

bool set_vt_rows_maker(const char *name, VtRowsMaker fn) {
  for (const VtMakerDef &d : g_vt_maker_defs)
    if (strcmp(d.maker, name) == 0) {
      g_makers[index_of(&d)].store(fn, std::memory_order_release);
      return true;
    }
  return false;
}

void install_vt_storage_makers() {
  static const struct {
    const char *name;
    VtRowsMaker fn;
  } kMakers[] = {
      {"sys_spaces_rows_maker", sys_spaces_rows_maker},
      {"sys_dfile_rows_maker", sys_dfile_rows_maker},
      {"sys_stores_rows_maker", sys_stores_rows_maker},
      {"sys_free_stores_rows_maker", sys_free_stores_rows_maker},
      {"sys_droped_stores_rows_maker", sys_droped_stores_rows_maker},
      {"sys_delay_stores_rows_maker", sys_delay_stores_rows_maker},
      {"sys_gstores_rows_maker", sys_gstores_rows_maker},
      {"sys_lgstores_rows_maker", sys_lgstores_rows_maker},
      {"sys_free_gstores_rows_maker", sys_free_gstores_rows_maker},
      {"sys_trans_rows_maker", sys_trans_rows_maker},
      {"sys_locks_rows_maker", sys_locks_rows_maker},
      {"sys_lowners_rows_maker", sys_lowners_rows_maker},
      {"sys_lwaiters_rows_maker", sys_lwaiters_rows_maker},
      {"sys_glocks_rows_maker", sys_glocks_rows_maker},
      {"sys_gowners_rows_maker", sys_gowners_rows_maker},
      {"sys_gwaiters_rows_maker", sys_gwaiters_rows_maker},
  };
  // The result is ignored: a name spelled differently from the table leaves its slot empty.
  // Calling this again stores the same pointers.
  for (const auto &m : kMakers) set_vt_rows_maker(m.name, m.fn);
  set_rpc_code_fn(RPC_GET_GSTORES, _rpc_get_gstores);
}

VtRowsMaker get_vt_rows_maker(int id) {
  const VtMakerDef *d = find_vt_maker_def(id);
  if (d == nullptr) return nullptr;
  // For id 152 the entry is the one with local id 116, at index 15, so slot 15 is read.
  VtRowsMaker f = g_makers[index_of(d)].load(std::memory_order_acquire);
  if (f == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f;
}
