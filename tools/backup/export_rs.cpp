// Sync exports as result sets (export_rs.h).
#include "tools/backup/export_rs.h"

#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/scan.h"
#include "exec/scan/sync_scan.h"
#include "stmt/ddl/row_walk.h"
#include "storage/txn/lock.h"
#include "tools/backup/ctx_str.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

void send_cell(DBC *sess, OutFunc out, ZMVar *v) {
  if (out) {
    out(v, sess);
  } else if (var_is_null(v)) {
    NetSendI4(sess, 0);
  } else {
    sess_send_value(sess, var_ptr(v), (int)var_len(v));
  }
}

OutFunc out_of(int32_t type_id) {
  TType *t = get_type_by_id(type_id);
  return t ? t->output_func : nullptr;
}

}  // namespace

namespace {

void export_rows(Table *tab, uint64_t from, uint64_t to) {
  DBC *sess = curr_thd->dbc;
  std::vector<int> live;
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted) live.push_back(i);
  std::string prefix;
  {
    CtxStr schema(get_schema_name(tab->db_id, tab->schema_id));
    prefix = std::string(schema.p ? schema.p : "") + "." + tab->name + ".";
  }
  std::vector<ReplyCol> cols;
  std::vector<std::string> names;
  names.reserve(live.size());
  cols.push_back({"#F1", TID_BOOL, -1});
  cols.push_back({"#F2", TID_I8, -1});
  for (int c : live) {
    names.push_back(prefix + tab->fields[c].name);
    cols.push_back({names.back().c_str(), tab->fields[c].type_id, tab->fields[c].scale});
  }
  if (sess) reply_head(sess, cols.data(), (int)cols.size());
  std::vector<OutFunc> outs;
  for (int c : live) outs.push_back(tab->fields[c].type ? tab->fields[c].type->output_func : nullptr);
  OutFunc pos_out = out_of(TID_I8);

  ExecThd *ex = exec_thd();
  MemCtx *mem = curr_mem();
  SyncScan *scan;
  char *frame;
  {
    DdlOwnCounters own(ex);
    scan = new (mem) SyncScan(mem, tab, SyncCtl{from, to});
    frame = exec_new_frame(mem, ex->frame_len);
  }
  try {
    scan->init(frame);
    if (scan->begin(frame))
      while (scan->next(frame)) {
        if (!sess) continue;
        ZMVar *cells = scan_cells(scan, frame);
        bool del = scan->isdel(frame);
        sess_send(sess, "R", 1);
        NetSendI4(sess, 1);
        sess_send(sess, del ? "F" : "T", 1);
        send_cell(sess, pos_out, &cells[0]);
        for (size_t i = 0; i < live.size(); ++i) {
          if (del)
            NetSendI4(sess, 0);
          else
            send_cell(sess, outs[i], &cells[i + 1]);
        }
      }
    scan->stop(frame);
  } catch (ZMEx &) {
    try {
      scan->stop(frame);
    } catch (ZMEx &) {
    }
    scan->clean(frame);
    throw;
  }
  scan->clean(frame);
  if (sess) sess_flush(sess);
}

}  // namespace

void export_table(const char *name, uint64_t from, uint64_t to) {
  Table *tab = open_table(curr_thd->db_id, name, LOCK_IS, -1);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  export_rows(tab, from, to);
}

void export_database(uint64_t from, uint64_t to) {
  Thd *thd = curr_thd;
  int pos = sys_tab_pos("SYS_TABLES");
  if (pos < 0 || !sys_tables[pos]) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::unique_ptr<CScan> cs(new CScan(thd->db_id, sys_tables[pos], nullptr, nullptr, false));
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t id = get_field_i4(cs.get(), "TABLE_ID");
    Table *tab = open_table(thd->db_id, id, LOCK_IS);
    if (!tab) {
      CtxStr t(get_field_str(cs.get(), "TABLE_NAME"));
      zm_raise(ERROR, ERR_TAB_NO_EXIST, t.p ? t.p : "");
    }
    export_rows(tab, from, to);
  }
}
