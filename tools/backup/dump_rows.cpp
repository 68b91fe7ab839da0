// Row records of dump files (dump_rows.h).
#include "tools/backup/dump_rows.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/lob/lob_access.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "pl/runtime/pl_sql.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_common.h"
#include "stmt/dml/plan_lock.h"
#include "tools/backup/backup_file.h"
#include "types/lob_type.h"
#include "types/zm_var.h"

namespace {

// A value as the record stores it: bytes in memory, or a stored object.
struct DumpVal {
  bool null = true;
  const char *p = nullptr;
  int64_t len = 0;
  bool stored = false;
  LobCtl ctl{};
};

DumpVal value_of(ZMVar *v, bool is_lob) {
  DumpVal d;
  v = var_deref(v);
  if (var_is_null(v)) return d;
  d.null = false;
  if (!is_lob) {
    d.p = var_ptr(v);
    d.len = var_len(v);
    return d;
  }
  const uint8_t *rec = lob_record(v);
  if (!rec) return d;  // no object reference: length 0
  uint32_t kind = lob_rec_kind(rec);
  if (kind == BLOB_STORED) {
    open_lob(d.ctl, lob_rec_id(rec), false);
    d.stored = true;
    d.len = d.ctl.length;
  } else if (kind == BLOB_INLINE || kind == BLOB_BY_PTR || kind == BLOB_BY_PTR_OWNED) {
    d.len = lob_rec_len(rec);
    if (kind == BLOB_INLINE) {
      d.p = (const char *)rec + 8;
    } else {
      const char *ptr;
      memcpy(&ptr, rec + 8, sizeof ptr);
      d.p = ptr;
    }
  }
  return d;
}

void put_le(uint8_t *p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

void dump_write_row(BackupFile *f, ZMVar *cells, const bool *is_lob, int n) {
  std::vector<DumpVal> vals((size_t)n);
  std::vector<uint8_t> bitmap((size_t)(n + 3) / 4, 0);
  int64_t row_len = (int64_t)bitmap.size();
  for (int i = 0; i < n; ++i) {
    vals[(size_t)i] = value_of(&cells[i], is_lob[i]);
    const DumpVal &d = vals[(size_t)i];
    if (d.null) {
      bitmap[(size_t)i / 4] |= (uint8_t)(1u << ((i % 4) * 2));
      continue;
    }
    // The record's lengths are signed 32-bit words.
    if (d.len > INT32_MAX) zm_raise(ERROR, ERR_DATA_FORMAT);
    row_len += d.len + 2;
    if (d.len > DUMP_SHORT_MAX) {
      bitmap[(size_t)i / 4] |= (uint8_t)(1u << ((i % 4) * 2 + 1));
      row_len += 2;
    }
  }
  uint8_t w[8];
  put_le(w, (uint64_t)row_len, 8);
  f->write_file(w, 8);
  f->write_file(bitmap.data(), (int)bitmap.size());
  std::vector<char> piece;
  for (int i = 0; i < n; ++i) {
    const DumpVal &d = vals[(size_t)i];
    if (d.null) continue;
    int width = d.len > DUMP_SHORT_MAX ? 4 : 2;
    put_le(w, (uint64_t)d.len, width);
    f->write_file(w, width);
    if (!d.stored) {
      if (d.len > 0) f->write_file(d.p, (int)d.len);
      continue;
    }
    piece.resize(DUMP_LOB_PIECE);
    for (int64_t off = 0; off < d.len;) {
      int want = d.len - off < DUMP_LOB_PIECE ? (int)(d.len - off) : DUMP_LOB_PIECE;
      int got = read_lob(d.ctl, (uint32_t)off, piece.data(), want);
      // The length is written already: an object that shrank under the
      // reader would leave a record that cannot be parsed.
      if (got != want) zm_raise(ERROR, ERR_DATA_FORMAT);
      f->write_file(piece.data(), got);
      off += got;
    }
  }
}

void dump_walk_rows(Table *tab, DumpRowFn fn, void *ctx) {
  XString sql;
  sql += "SELECT ";
  int n = 0;
  for (int32_t i = 0; i < tab->field_num; ++i) {
    if (tab->fields[i].deleted) continue;
    if (n++) sql += ",";
    std_name(tab->fields[i].name, sql);
  }
  sql += " FROM ";
  char *schema = get_schema_name(tab->db_id, tab->schema_id);
  if (schema) {
    std_name(schema, sql);
    mc_free(mc_owner(schema), schema);
    sql += ".";
  }
  std_name(tab->name, sql);
  char *text = sql.copy_out();
  auto *plan = (SelectNode *)parse_and_plan(curr_mem(), text, true);
  mc_free(mc_owner(text), text);
  if (!plan) zm_raise0();
  struct PlanGuard {
    SelectNode *p;
    ~PlanGuard() { destroy_plan(p); }
  } pg{plan};
  if (plan->tag != T_SelectNode || plan->target_num != n) zm_raise(ERROR, ERR_DATA_FORMAT);
  lock_dml_objs(plan);
  MemCtx *mem = curr_mem();
  char *frame = exec_new_frame(mem, (uint32_t)plan->frame_len + 8);
  DmlLinks links(plan, frame);
  std::vector<ZMVar> cells((size_t)(n > 0 ? n : 1), ZMVar{});
  auto release = [&] {
    for (ZMVar &c : cells) var_release(&c);
  };
  Scan *root = plan->root;
  try {
    if (!root) zm_raise(ERROR, ERR_DATA_FORMAT);
    root->init(frame);
    if (root->begin(frame))
      while (root->next(frame)) {
        for (int i = 0; i < n; ++i) {
          var_release(&cells[(size_t)i]);
          compute_expr(plan->targets[i].value, &cells[(size_t)i], frame);
        }
        fn(ctx, cells.data(), n);
      }
    root->stop(frame);
  } catch (ZMEx &) {
    if (root) {
      try {
        root->stop(frame);
      } catch (ZMEx &) {
      }
      root->clean(frame);
    }
    release();
    throw;
  }
  root->clean(frame);
  release();
}
