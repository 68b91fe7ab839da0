// SELECT execution (do_select.h).
#include "stmt/dml/do_select.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "stmt/dml/dml_common.h"
#include "stmt/dml/dml_into.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/field_descri.h"
#include "stmt/dml/sel_into_tab.h"
#include "exec/exec_doors.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/with_qry.h"
#include "exec/scan.h"
#include "exec/scan/isync_scan.h"
#include "exec/scan/sync_scan.h"
#include "runtime/path_map.h"
#include "types/ttype.h"
#include "types/sess_io.h"
#include "types/list_reply.h"
#include "types/zm_var.h"

namespace {

// The thread's recorded error, kept across the clean-up after a failure.
struct SavedErr {
  // The clean-up after a failure may raise and record errors of its own. The copy is taken before
  // that clean-up and written back after it, so the caller sees the error that ended the
  // statement.
  int32_t level, no, code;
  char msg[ERR_MSG_LEN + 1];

  explicit SavedErr(const Thd *t) : level(t->err_level), no(t->err_no), code(t->err_code) {
    // Copies the whole buffer with its closing byte, so the thread's err_msg must hold at least
    // ERR_MSG_LEN + 1 bytes here and in restore().
    memcpy(msg, t->err_msg, sizeof msg);
  }
  void restore(Thd *t) const {
    t->err_level = level;
    t->err_no = no;
    t->err_code = code;
    memcpy(t->err_msg, msg, sizeof msg);
  }
};

void set_row_count(int32_t rows) { dml_set_row_count(rows); }

void into_row(SelectNode *plan, ZMVar *cells) { dml_into(plan->target_num, plan->targets, cells); }

// A cell still holds the previous row's value and is released before it is filled again, so the
// cells must start zero-filled. The last row's values stay behind; the callers free them with
// release_cells().
void compute_targets(SelectNode *plan, ZMVar *cells, char *frame) {
  for (int i = 0; i < plan->target_num; ++i) {
    var_release(&cells[i]);
    compute_expr(plan->targets[i].value, &cells[i], frame);
  }
}

void release_cells(ZMVar *cells, int n) {
  for (int i = 0; i < n; ++i) var_release(&cells[i]);
}

// The row loop over a begun scan; `count` holds the rows produced so far,
// also when an error leaves the loop.
void select_rows(SelectNode *plan, bool send, ZMVar *cells, char *frame, int32_t &count) {
  DBC *sess = curr_thd->dbc;
  int64_t row_no = 0;
  // A negative limit means no limit. With skip 2 and limit 3, rows 0 and 1 are passed over, rows
  // 2, 3 and 4 are produced, and the loop ends without asking the scan for a sixth row.
  while (plan->limit < 0 || count < plan->limit) {
    if (!plan->root->next(frame)) break;
    // row_no also counts the rows passed over, while count does not. The targets of a skipped row
    // are not computed.
    if (row_no++ < plan->skip) continue;
    compute_targets(plan, cells, frame);
    if (send)
      send_result_row(sess, plan->targets, cells, plan->target_num);
    else if (dml_into_count(plan) > 0)
      into_row(plan, cells);
    // Counted only after the row was delivered, so a row that fails while being computed, sent or
    // assigned is left out of the count.
    ++count;
    // A false answer ends the loop without an error: do_select() then stops the scan and reports
    // the rows counted so far.
    if (send && !reply_go_on(sess, count)) break;
  }
}

// The WITH items' rows and spill files go with the statement.
void clean_withs(SelectNode *plan, char *frame) {
  // Each item has its own try block, so one failing clean() does not keep the later items from
  // being cleaned.
  for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) {
    try {
      ((WithQry *)c->ptr)->clean(frame);
    } catch (ZMEx &) {
    }
  }
}

}  // namespace

void do_select(SelectNode *plan, bool send) {
  if (plan->into_table) return do_select_into_table(plan);
  Thd *thd = curr_thd;
  set_row_count(0);
  // INTO variables win over send: neither a description nor rows go to the client then.
  if (dml_into_count(plan) > 0) send = false;

  MemCtx *mem = curr_mem();
  char *frame = exec_new_frame(mem, (uint32_t)plan->frame_len + 8);
  DmlLinks links(plan, frame);
  int n = plan->target_num;
  // At least one cell is allocated even without targets. The zero fill is what lets
  // compute_targets() release a cell before its first use.
  auto *cells = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar) * (n > 0 ? n : 1));
  if (send) send_field_descri(plan->targets, n);

  // Without a scan there are no WITH items to prepare or clean here. An error leaves the row count
  // at the 0 set above.
  if (!plan->root) {
    int32_t count = 0;
    try {
      // The one row, unless LIMIT 0 or an OFFSET passes it.
      if (plan->limit != 0 && plan->skip <= 0) {
        compute_targets(plan, cells, frame);
        if (send)
          send_result_row(thd->dbc, plan->targets, cells, n);
        else if (dml_into_count(plan) > 0)
          into_row(plan, cells);
        count = 1;
      }
    } catch (ZMEx &) {
      release_cells(cells, n);
      throw;
    }
    release_cells(cells, n);
    set_row_count(count);
    return;
  }

  Scan *root = plan->root;
  int32_t count = 0;
  try {
    // WITH items run once for the statement, before any reader; one read
    // only by stage collectors lives in their stages instead.
    for (PlanCell *c = plan_cells(plan->withs); c; c = c->next)
      if (((WithQry *)c->ptr)->serial_rows()) ((WithQry *)c->ptr)->prepare(frame);
    root->init(frame);
    // A false begin() means no rows, not an error: stop() and the cleaning below still run.
    if (root->begin(frame)) select_rows(plan, send, cells, frame, count);
    root->stop(frame);
  } catch (ZMEx &) {
    // Taken before stop(), which may overwrite the thread's error fields. This block is also
    // reached when prepare(), init() or the first stop() raised, so a scan's stop() and clean()
    // must cope with a scan that never began or was already told to stop.
    SavedErr err(thd);
    try {
      root->stop(frame);
    } catch (ZMEx &) {
    }
    release_cells(cells, n);
    root->clean(frame);
    clean_withs(plan, frame);
    set_row_count(count);
    // Must stay after the last clean-up call, or an error recorded there would replace the first
    // one.
    err.restore(thd);
    throw;
  }
  release_cells(cells, n);
  root->clean(frame);
  clean_withs(plan, frame);
  set_row_count(count);
}

namespace {

// The window of the snapshot's synchronisation scan.
SyncCtl snap_window(Scan *root) {
  // Looks at the root scan only, not at scans below it; for another kind of root the trailer
  // carries a zero bound and just the row count.
  if (auto *s = dynamic_cast<SyncScan *>(root)) return s->win;
  if (auto *s = dynamic_cast<ISyncScan *>(root)) return s->win;
  return SyncCtl{0, 0, 0};
}

// "T", the bound the consumer's next window starts from, its position
// after these rows (big-endian i64 each), and a closing byte 0.
void send_snap_trailer(DBC *sess, const SyncCtl &w, int64_t rows) {
  unsigned char b[18];
  b[0] = 'T';
  // With high 500, pos 100 and 30 rows the two values are 500 and 130. Value k fills bytes 1 + 8k
  // to 8 + 8k, highest byte first, so 130 ends up as zeros in b[9] to b[15] and 130 in b[16].
  uint64_t v[2] = {w.high, w.pos + (uint64_t)rows};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 8; ++i) b[1 + 8 * k + i] = (unsigned char)(v[k] >> (56 - 8 * i));
  b[17] = 0;
  sess_send(sess, b, (int)sizeof b);
}

}  // namespace

// The file form: the path through the path map only (never an OS path as
// given), opened without truncation, numbers in host order.
class SnapFile {
 public:
  explicit SnapFile(const char *db_path) {
    char *os = db_path_to_os_path(db_path);
    if (os != nullptr) {
      fd_ = open(os, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
      // Freed before the descriptor is tested, so the path string is also given back when the open
      // failed.
      mc_free(mc_owner(os), os);
    }
    if (fd_ <= 0) {
      // This class counts only positive descriptors as open. Descriptor 0 is closed here because
      // the destructor does not run when the constructor raises.
      if (fd_ == 0) close(fd_);
      fd_ = -1;
      zm_raise(ERROR, ERR_CRE_FILE);
    }
  }
  ~SnapFile() {
    if (fd_ > 0) close(fd_);
  }
  SnapFile(const SnapFile &) = delete;
  SnapFile &operator=(const SnapFile &) = delete;
  void put(const void *p, size_t n) {
    const char *b = (const char *)p;
    while (n > 0) {
      // write() may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
      // other 6. An interrupted call is repeated; a result of 0 counts as an error, which also
      // keeps the loop from spinning.
      ssize_t w = write(fd_, b, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) zm_raise(ERROR, ERR_DISK_SPACE);
      b += w;
      n -= (size_t)w;
    }
  }
  void put_i4(int32_t v) { put(&v, 4); }
  void head(const Target *t, int n) {
    put("A", 1);
    // The marker column comes before the targets and is counted too: three targets give 4.
    put_i4(n + 1);
    put("#F", 2);
    put_i4(TID_CHAR);
    for (int i = 0; i < n; ++i) {
      const char *nm = t[i].name ? t[i].name : "";
      put_i4((int32_t)strlen(nm));
      put(nm, strlen(nm));
      put_i4(t[i].type_id);
    }
  }
  void row(ZMVar *cells, int n, bool del) {
    put("R", 1);
    put_i4(2);
    // Two bytes are written, the sign and a zero byte, matching the length 2 put before them.
    put(del ? "-\0" : "+\0", 2);
    for (int i = 0; i < n; ++i) {
      uint32_t len = var_len(&cells[i]);
      put_i4((int32_t)len);
      if (len) put(var_ptr(&cells[i]), len);
    }
  }
  void finish() {
    int fd = fd_;
    // Cleared before close(), so the destructor does not close the same descriptor again if the
    // raise below happens. The result is checked because a write error may show up only at close.
    fd_ = -1;
    if (close(fd) != 0) zm_raise(ERROR, ERR_DISK_SPACE);
  }

 private:
  int fd_ = -1;
};

void do_snapshot_scan(SelectNode *plan) {
  if (!plan->root) exec_door_closed();
  // Stays null when the rows go to the client; the tests of file below choose between the two
  // forms.
  std::unique_ptr<SnapFile> file;
  if (plan->snap_file) file = std::make_unique<SnapFile>(plan->snap_file);
  DBC *sess = curr_thd->dbc;
  MemCtx *mem = curr_mem();
  char *frame = exec_new_frame(mem, (uint32_t)plan->frame_len + 8);
  int n = plan->target_num;
  auto *cells = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar) * (n > 0 ? n : 1));
  if (file)
    file->head(plan->targets, n);
  else
    send_snap_field_descri(plan->targets, n);
  Scan *root = plan->root;
  try {
    root->init(frame);
    root->begin(frame);  // its answer is not used: next() tells
    int64_t row_no = 0, count = 0;
    while (plan->limit < 0 || count < plan->limit) {
      if (!root->next(frame)) break;
      if (row_no++ < plan->skip) continue;
      compute_targets(plan, cells, frame);
      // The cast relies on is_tab_scan(); rows of another kind of scan are marked "+".
      bool del = root->is_tab_scan() && static_cast<TabScan *>(root)->isdel(frame);
      if (file)
        file->row(cells, n, del);
      else
        send_snap_row(sess, plan->targets, cells, n, del);
      ++count;
    }
    root->stop(frame);
    // Inside the try block, so a failed close or send gets the same clean-up as a failed scan.
    if (file)
      file->finish();
    else
      send_snap_trailer(sess, snap_window(root), count);
  } catch (ZMEx &) {
    Thd *thd = curr_thd;
    SavedErr err(thd);
    try {
      root->stop(frame);
    } catch (ZMEx &) {
    }
    release_cells(cells, n);
    root->clean(frame);
    err.restore(thd);
    throw;
  }
  release_cells(cells, n);
  root->clean(frame);
}
