// The stream import (imp_stream.h).
#include "tools/import/imp_stream.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "net/dbc.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/row_check.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "tools/import/imp_log.h"
#include "tools/import/imp_stream_io.h"
#include "tools/import/imp_table.h"
#include "tools/import/tab_import.h"
#include "tools/import/text2rec.h"
#include "types/sess_io.h"

namespace {

constexpr int LINE_BUF = 64 * 1024;

// "W", i32 message length + 1 + piece length, the message and its NUL,
// the piece as received.
void report_piece(DBC *s, const char *piece, int len) {
  Thd *t = curr_thd;
  std::string msg = t->err_msg;
  if (t->client_cs != nullptr && t->client_cs != err_cset) {
    int n = 0;
    char *c = strconv(curr_mem(), err_cset, t->client_cs, msg.data(), (int)msg.size(), &n);
    msg.assign(c, (size_t)n);
    mc_free(mc_owner(c), c);
  }
  std::string out = "W";
  stream_put_be(out, (uint64_t)(msg.size() + 1 + (size_t)len), 4);
  out += msg;
  out.push_back('\0');
  out.append(piece, (size_t)len);
  stream_send(s, out);
}

// Exchange and pieces; returns the pieces counted. *cut: the stream ended
// by a severe error, which *severe keeps to be raised after the clean-up.
struct StreamRun {
  Table *tab;
  TableImport *imp;
  char delim;
  int64_t pieces = 0;
  bool cut = false;
  int sev_level = 0, sev_no = 0;

  void run(DBC *s) {
    std::vector<char> line(LINE_BUF);
    std::vector<ZMVar> cells((size_t)tab->field_num, ZMVar{});
    Record rec((uint16_t)tab->field_num, cells.data());
    ImportDefs defs(tab);
    for (;;) {
      int32_t len;
      try {
        len = (int32_t)stream_read_be(s, 4);
      } catch (ZMEx &e) {
        if (e.level <= ERROR) throw;
        return severe(e.level, e.no);
      }
      if (len == 0) break;
      // The length decides how much is read: one beyond what a value can
      // hold cannot be framed, and the stream cannot go on past it.
      if (len < 0 || (uint32_t)len > VAR_MAX_LEN) return severe(ERROR, ERR_STREAM_FORMAT);
      if ((size_t)len + 2 > line.size()) line.resize((size_t)len + 8);
      try {
        stream_read(s, line.data(), len);
      } catch (ZMEx &e) {
        if (e.level <= ERROR) throw;
        return severe(e.level, e.no);
      }
      int n = len;
      if (delim != 0 && (n == 0 || line[(size_t)n - 1] != delim)) line[(size_t)n++] = delim;
      line[(size_t)n] = 0;
      ++pieces;
      try {
        text2record(tab, line.data(), n, delim, &rec);
        check_insert_record(&defs.def, &rec);
        imp->store_lobs(tab, &rec);
        imp->insert(&rec);
      } catch (ZMEx &e) {
        if (e.level > ERROR) {
          clear_record(&rec);
          return severe(e.level, e.no);
        }
        // A report the client can no longer take cuts the stream as a
        // failed read does.
        try {
          report_piece(s, line.data(), len);
        } catch (ZMEx &e2) {
          if (e2.level <= ERROR) throw;
          clear_record(&rec);
          return severe(e2.level, e2.no);
        }
        clear_error();
      }
    }
    clear_record(&rec);
  }

  void severe(int level, int no) {
    cut = true;
    sev_level = level;
    sev_no = no;
    clear_error();
  }
};

// A client that hangs up cuts the stream, and the import still commits
// what it had (the client resumes from the recorded position): the
// receive thread must not stop the statement for the hang-up.
class OwnHangup {
 public:
  OwnHangup() = default;
  OwnHangup(const OwnHangup &) = delete;
  OwnHangup &operator=(const OwnHangup &) = delete;
  ~OwnHangup() {
    if (s_ != nullptr) s_->own_hangup.store(false, std::memory_order_release);
  }
  void own(DBC *s) {
    s_ = s;
    s->own_hangup.store(true, std::memory_order_release);
  }

 private:
  DBC *s_ = nullptr;
};

}  // namespace

int64_t import_from_stream(const char *name, int mode, int choice, char delim, bool rebuild) {
  import_refuse(true);
  Table *tab = import_open_table(name, mode);
  import_check_rights(tab, mode);
  DetachedIdx idx;
  ImportMarks marks;
  TableImport *imp = import_choose(tab, choice, mode, rebuild, false, idx, marks);
  StreamRun r{tab, imp, delim};
  OwnHangup hangup;
  int64_t import_no = 0, recorded = 0;
  try {
    glock(tab_storage_lock_id(tab->db_id, tab->obj_id), LOCK_IX, -1);
    DBC *s = curr_thd->dbc;
    if (s == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    hangup.own(s);
    stream_send(s, "<");
    import_no = (int64_t)stream_read_be(s, 8);
    if (import_no > 0) recorded = import_log_pos(tab, import_no);
    std::string pos;
    stream_put_be(pos, (uint64_t)recorded, 8);
    stream_send(s, pos);
    r.run(s);
    imp->flush();
  } catch (...) {
    delete imp;
    throw;
  }
  delete imp;
  // The rows carry no redo: they are on disk before the position that
  // counts them commits, so a crash never leaves a position past them.
  sys_checkpoint();
  marks.clear();
  if (r.pieces > 0 && import_no > 0) import_log_put(tab, import_no, recorded, r.pieces);
  commit_trans();
  import_refresh_stats(tab);
  begin_trans(false);
  // A cut-short numbered import is to be resumed: its indexes stay not
  // valid until a completing import rebuilds them.
  if (r.cut && import_no > 0)
    idx.give_back(true);
  else
    idx.rebuild(1);
  commit_trans();
  begin_trans(false);
  sys_checkpoint();
  if (r.sev_no != 0) zm_raise2(r.sev_level, r.sev_no);
  return r.pieces;
}
