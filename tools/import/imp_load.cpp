// load_table_from_stream (imp_load.h).
#include "tools/import/imp_load.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "sql/nodes/nodes.h"
#include "storage/chkpt/chkpt.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "tools/import/imp_log.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/imp_stream_io.h"
#include "tools/import/imp_table.h"
#include "tools/import/tab_import.h"
#include "tools/import/tab_loader.h"
#include "tools/import/text2rec.h"
#include "types/sess_io.h"

namespace {

// The "M" message of the records the load dropped.
void send_skipped(DBC *s, const char *name, int64_t n) {
  char buf[512];
  int len = snprintf(buf, sizeof buf, "load table %s: %ld records skipped", name, (long)n);
  if (len < 0) return;
  // snprintf returns the untruncated length: a 600-byte message gives 600 while buf holds 511
  // bytes and a NUL, so len becomes 511.
  if (len >= (int)sizeof buf) len = (int)sizeof buf - 1;
  reg_sys_trace("LOAD", "%s", buf);
  std::string m = "M";
  stream_put_be(m, (uint64_t)len, 4);
  m.append(buf, (size_t)len);
  stream_send(s, m);
}

}  // namespace

// Sends "<", reads an 8-byte import number, answers with the resume position, then takes pieces
// (record count, byte length, body) until a count of 0, which has no length after it.
void load_table_from_stream(ImportStmt *n) {
  import_refuse(true);
  Table *tab = import_open_table(n->name, 0);
  if (!import_is_heap(tab)) zm_raise(ERROR, ERR_NO_SUPPORT);
  import_check_rights(tab, 0);
  // The loader maintains no index: the indexes are rebuilt at the end.
  DetachedIdx idx;
  idx.detach(tab);
  DBC *s = curr_thd->dbc;
  if (s == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  int sev_level = 0, sev_no = 0;
  int64_t skipped = 0;
  ImportMarks marks;
  {
    // The block destroys the loader before the commit and index rebuild; marks is declared outside
    // because the loader holds its address and it is cleared later.
    auto loader = std::make_unique<TableLoader>(tab, import_delim(n), n->parallel, &marks);
    glock(tab_storage_lock_id(tab->db_id, tab->obj_id), LOCK_IX, -1);
    stream_send(s, "<");
    int64_t import_no = (int64_t)stream_read_be(s, 8);
    std::string pos;
    stream_put_be(pos, (uint64_t)(import_no > 0 ? import_log_pos(tab, import_no) : 0), 8);
    stream_send(s, pos);
    try {
      for (;;) {
        int32_t count = (int32_t)stream_read_be(s, 4);
        if (count == 0) break;
        int32_t len = (int32_t)stream_read_be(s, 4);
        // A length that cannot be framed ends the stream.
        if (len < 0 || (uint32_t)len > VAR_MAX_LEN) {
          sev_level = ERROR;
          sev_no = ERR_STREAM_FORMAT;
          break;
        }
        LPice *p = loader->new_pice(count, len);
        try {
          stream_read(s, p->body(), len);
        } catch (...) {
          // Until insert_pice is called the piece belongs to this loop, so a failed read must free
          // it here.
          mc_free(mc_owner(p), p);
          throw;
        }
        loader->insert_pice(p);
      }
    } catch (ZMEx &e) {
      // Errors up to ERROR leave at once. A more severe one is remembered and cleared, so the
      // pieces already received are still flushed and committed and the indexes rebuilt before it
      // is raised at the end.
      if (e.level <= ERROR) throw;
      sev_level = e.level;
      sev_no = e.no;
      clear_error();
    }
    // The skipped count is read after the flush, so that it covers pieces still queued.
    loader->flush();
    skipped = loader->skipped();
  }
  commit_trans();
  begin_trans(false);
  import_refresh_stats(tab);
  marks.clear();
  idx.rebuild(1);
  commit_trans();
  begin_trans(false);
  if (skipped > 0) send_skipped(s, tab->name ? tab->name : n->name, skipped);
  if (sev_no != 0) zm_raise2(sev_level, sev_no);
}
