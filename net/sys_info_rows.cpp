// Row makers of the settings and state tables (sys_info_rows.h).
#include "net/sys_info_rows.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "net/show_lists.h"
#include "net/sys_vars.h"
#include "net/tcp_listen.h"
#include "net/vt_reg.h"
#include "runtime/setup_file.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/log/xlog.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

// Builds the rows of the settings and state tables. A maker fills a VtCells of fixed width by
// column index, adds it to the caller's rows and returns rows->num, which also counts rows that
// were there before the call. Columns are told apart by position alone, so an index and its width
// constant must change together, and a cell left unset reads as NULL. Texts go in through
// sir_text, or through sir_text_in where the reader's character set matters. reg_sys_info_makers
// ties the makers to their table numbers.
inline constexpr int VARS_COLS = 6;
inline constexpr int CHARSETS_COLS = 5;
inline constexpr int CTL_COLS = 11;
inline constexpr int CLUSTERS_COLS = 12;
inline constexpr int RUN_COLS = RUN_INFO_NUM + 2;
inline constexpr int MEM_COLS = 11;
inline constexpr int PROTO_VERSION_NO = 22001;
inline constexpr int32_t COPYRIGHT_TOKEN = 49;

void sir_text(ZMVar *v, const char *s) { SetData(v, s, (uint32_t)strlen(s)); }

// A UTF-8 text in character set `cs` (as it is without one).
void sir_text_in(ZMVar *v, const char *s, const CharSet *cs) {
  int len = (int)strlen(s);
  // No conversion is needed without a character set (the case when no thread is current), for
  // UTF-8 itself, which is recognised by address, or for an empty text.
  if (!cs || cs == &zm_charset_utf8_general_ci || len == 0) return sir_text(v, s);
  int out = 0;
  // The converted text may differ in length from the source, so the cell takes its length from
  // out, not len. The buffer goes back to its owning context at once, so a long table does not
  // pile up converted texts.
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, s, len, &out);
  SetData(v, conv, (uint32_t)out);
  mc_free(mc_owner(conv), conv);
}

// Clamps instead of truncating: 3000000000 becomes 2147483647, where a plain cast would give
// -1294967296.
int32_t sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

const CharSet *sir_client_cs() { return curr_thd ? curr_thd->client_cs : nullptr; }
const CharSet *sir_db_cs() { return curr_thd ? curr_thd->db_cs : nullptr; }

}  // namespace

void append_setup_rows(MemCtx *mem, VtRows *rows) {
  for (const SetupVar &v : g_var) {
    if (!v.addr) continue;   // a section title
    VtCells c(VARS_COLS);
    var_set_scalar<int32_t>(c[0], my_node_id);
    sir_text(c[1], v.name);
    char buf[64];
    // The secret test comes first, so a secret value is not even formatted into buf. The mask has
    // a fixed length and so does not tell how long the value is.
    sir_text(c[2], setup_is_secret(v.name) ? "******" : setup_value_text(&v, buf, (int)sizeof buf));
    var_set_scalar<uint8_t>(c[3], 1);
    sir_text(c[4], "R/W");
    // Settings are described in the database's character set, while sys_vars_rows_maker uses the
    // client's for the variables of its table.
    sir_text_in(c[5], v.desc ? v.desc : "", sir_db_cs());
    c.add_to(mem, rows);
  }
}

int32_t sys_vars_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  append_setup_rows(mem, rows);
  // Goes by table row, not by token, so names that share a token, such as SCHEMA and
  // CURRENT_SCHEMA, both get a row.
  for (const SysVar &v : sys_var_tab) {
    if (v.token == COPYRIGHT_TOKEN) continue;
    VtCells c(VARS_COLS);
    var_set_scalar<int32_t>(c[0], my_node_id);
    sir_text(c[1], v.name);
    var_set_scalar<uint8_t>(c[3], v.is_global ? 1 : 0);
    sir_text(c[4], v.read_only ? "R" : "R/W");
    sir_text_in(c[5], v.description, sir_client_cs());
    c.add_to(mem, rows);
  }
  return rows->num;
}

int32_t sys_charsets_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  for (const CharSet *cs : sys_charsets) {
    // The first null entry ends the list, so a character set placed behind a gap would not be
    // shown.
    if (!cs) break;
    VtCells c(CHARSETS_COLS);
    sir_text(c[0], cs->charset_name ? cs->charset_name : "");
    sir_text(c[1], cs->collation_name ? cs->collation_name : "");
    var_set_scalar<int32_t>(c[2], (int32_t)cs->max_bytes_per_char);
    var_set_scalar<int32_t>(c[3], (int32_t)cs->min_bytes_per_char);
    sir_text(c[4], cs->description ? cs->description : "");
    c.add_to(mem, rows);
  }
  return rows->num;
}

int32_t sys_ctlvars_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  auto rl = std::memory_order_relaxed;
  // Read once, so that both file numbers below are worked out against the same file size.
  int64_t fsize = x_file_size.load(rl);
  int64_t restore = g_ctl_var.restore_xpos.load(rl), repair = g_ctl_var.repair_xpos.load(rl);
  VtCells c(CTL_COLS);
  var_set_scalar<int64_t>(c[0], g_ctl_var.trans_id.load(rl));
  var_set_scalar<int64_t>(c[1], ctl_xpos(g_ctl_var.chkpt_xpos.load(rl)));
  var_set_scalar<int64_t>(c[2], ctl_xpos(restore));
  var_set_scalar<int64_t>(c[3], ctl_xpos(repair));
  var_set_scalar<int32_t>(c[4], g_ctl_var.last_xfn.load(rl));
  var_set_scalar<int32_t>(c[5], ctl_xfn(restore, fsize));
  var_set_scalar<int32_t>(c[6], ctl_xfn(repair, fsize));
  // The zone offset is added before scaling, so it has to be in the same unit as the stored stamp:
  // a stamp of 100 with an offset of 60 gives 160000000.
  var_set_scalar<int64_t>(c[7], (g_ctl_var.first_t.load(rl) + g_sys_timez) * 1000000);
  var_set_scalar<int64_t>(c[8], (g_ctl_var.last_t.load(rl) + g_sys_timez) * 1000000);
  var_set_scalar<int32_t>(c[9], g_ctl_var.next_db_id.load(rl));
  var_set_scalar<int32_t>(c[10], g_ctl_var.chunk_size.load(rl));
  c.add_to(mem, rows);
  return rows->num;
}

int32_t sys_clusters_rows_maker(MemCtx *mem, VtRows *rows, int32_t) {
  // Without a node table there are no rows, and the load figures are not asked for either.
  if (clu_node_num <= 0) return rows->num;
  get_nodes_load();
  for (int nid = 1; nid <= clu_node_num; ++nid) {
    const CluNode *n = clu_node(nid);
    // Node numbers start at 1, and a slot whose id is 0 holds no node.
    if (!n || n->id == 0) continue;
    char addrs[512];
    node_addr_list(*n, addrs, sizeof addrs);
    VtCells c(CLUSTERS_COLS);
    var_set_scalar<int32_t>(c[0], n->id);
    var_set_scalar<int32_t>(c[1], n->rack);
    sir_text(c[2], addrs);
    // The port is kept in network byte order. With no gates configured, gates[0] is not read and
    // the column shows 0.
    var_set_scalar<int32_t>(c[3], msg_gate_num > 0 ? (int32_t)ntohs(n->gates[0].port) : 0);
    var_set_scalar<int32_t>(c[4], (int32_t)n->flags.load(std::memory_order_relaxed));
    // The state is shown as a signed byte, so a stored 255 appears as -1.
    var_set_scalar<int32_t>(c[5], (int8_t)n->state.load());
    var_set_scalar<int32_t>(c[6], n->lpu);
    // The columns take the loads in the order 1, 2, 0; a plain loop over the array would swap
    // their meaning.
    var_set_scalar<int32_t>(c[7], n->loads[1].load(std::memory_order_relaxed));
    var_set_scalar<int32_t>(c[8], n->loads[2].load(std::memory_order_relaxed));
    var_set_scalar<int32_t>(c[9], n->loads[0].load(std::memory_order_relaxed));
    var_set_scalar<int32_t>(c[10], PROTO_VERSION_NO);
    var_set_scalar<int64_t>(c[11], n->join_time.load(std::memory_order_relaxed));
    c.add_to(mem, rows);
  }
  return rows->num;
}

int32_t sys_run_info_maker(MemCtx *mem, VtRows *rows, int32_t) {
  RunCounter r[RUN_INFO_NUM];
  read_run_counters(r, net_run_figures());
  VtCells c(RUN_COLS);
  var_set_scalar<int32_t>(c[0], my_node_id);
  var_set_scalar<int64_t>(c[1], sys_time_us.load(std::memory_order_relaxed));
  for (int i = 0; i < RUN_INFO_NUM; ++i) {
    // Skipping leaves the cell NULL, which keeps an unknown counter apart from one that is really
    // 0. Counter i still owns cell i + 2, behind the node id and the time.
    if (!r[i].known) continue;
    // LOCK_REQ_N and DEAD_LOCK_N are INTEGER columns here.
    bool narrow = r[i].type_id == TID_I4 || strcmp(r[i].name, "LOCK_REQ_N") == 0 ||
                  strcmp(r[i].name, "DEAD_LOCK_N") == 0;
    if (narrow)
      var_set_scalar<int32_t>(c[i + 2], sat32(r[i].value));
    else
      var_set_scalar<int64_t>(c[i + 2], r[i].value);
  }
  c.add_to(mem, rows);
  return rows->num;
}

int32_t sys_mem_status_maker(MemCtx *mem, VtRows *rows, int32_t) {
  int32_t total = 0, free_s = 0, peak = 0, bs = 0;
  get_sga_mem_info(&total, &free_s, &peak, &bs);
  int64_t owned = 0, free_b = 0, dirty = 0, lru = 0;
  get_buffer_info(&owned, &free_b, &dirty, &lru);
  VtCells c(MEM_COLS);
  var_set_scalar<int32_t>(c[0], my_node_id);
  var_set_scalar<int64_t>(c[1], sys_time_us.load(std::memory_order_relaxed));
  // The order here is the column order, not that of the calls above: bs comes before total and
  // lands in cell 7. The nine values behind the two leading cells make up MEM_COLS, so a new value
  // needs the loop bound and MEM_COLS raised too.
  int64_t vals[] = {(int64_t)g_blk_size, owned, free_b, dirty, lru, bs, total, free_s, peak};
  for (int i = 0; i < 9; ++i) var_set_scalar<int64_t>(c[i + 2], vals[i]);
  c.add_to(mem, rows);
  return rows->num;
}

void reg_sys_info_makers() {
  reg_vt_maker<sys_vars_rows_maker>(110, "sys_vars_rows_maker");
  reg_vt_maker<sys_charsets_rows_maker>(111, "sys_charsets_rows_maker");
  reg_vt_maker<sys_ctlvars_rows_maker>(112, "sys_ctlvars_rows_maker");
  reg_vt_maker<sys_clusters_rows_maker>(113, "sys_clusters_rows_maker");
  reg_vt_maker<sys_run_info_maker>(129, "sys_run_info_maker");
  reg_vt_maker<sys_mem_status_maker>(137, "sys_mem_status_maker");
}
