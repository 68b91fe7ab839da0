// TableLoader and LoadInsert (tab_loader.h).
#include "tools/import/tab_loader.h"

#include <cerrno>
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/table.h"
#include "runtime/task_pool.h"
#include "storage/heap/row_check.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "tools/import/imp_defs.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/tab_import.h"
#include "tools/import/text2rec.h"

namespace {

// Loads delimited text into a heap table on worker threads. The constructor sets up the pools, the
// inserters and then the tasks; the caller fills pieces from new_pice and hands them over with
// insert_pice. Parse tasks cut a piece into length-prefixed records, build rows and pass them in
// lists to the inserters, whose writers send them to the stores. Ownership moves along with each
// hand-over, and null queue entries stop the tasks. Flush must follow the last piece, and the
// destructor runs it if the caller did not.
constexpr int LOADER_LOCK_WAIT_MS = 1000;
constexpr uint32_t PIECE_POOL_BLOCK = 2u << 20;
constexpr uint32_t ROW_POOL_BLOCK = 4u << 20;

// An interrupted wait has not taken the count, so it is repeated.
void sem_take(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// Reads the big-endian record length: bytes 0, 0, 1, 44 give 256 + 44 = 300. Going through uint8_t
// keeps bytes above 127 from being sign-extended.
uint32_t be32_at(const char *p) {
  const auto *b = (const uint8_t *)p;
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// The loader's session settings on a worker thread for one task, given
// back when it ends.
class ThdSettings {
 public:
  ThdSettings(const CharSet *db, const CharSet *client, const char *fmt) : t_(curr_thd) {
    db_ = t_->db_cs;
    client_ = t_->client_cs;
    memcpy(fmt_, t_->dt_fmt, sizeof fmt_);
    t_->db_cs = db;
    t_->client_cs = client;
    memcpy(t_->dt_fmt, fmt, sizeof t_->dt_fmt);
  }
  ~ThdSettings() {
    t_->db_cs = db_;
    t_->client_cs = client_;
    memcpy(t_->dt_fmt, fmt_, sizeof fmt_);
  }
  ThdSettings(const ThdSettings &) = delete;
  ThdSettings &operator=(const ThdSettings &) = delete;

 private:
  Thd *t_;
  const CharSet *db_, *client_;
  char fmt_[sizeof(Thd::dt_fmt)];
};
// ThdSettings copies a whole dt_fmt out of the loader's buffer, so a different size would read
// past its end.
static_assert(sizeof(Thd::dt_fmt) == LOAD_FMT_LEN);

}  // namespace

// --- LoadInsert -------------------------------------------------------------

LoadInsert::LoadInsert(Table *tab, bool lock_held, TableLoader *loader, ImportMarks *marks) : loader_(loader), tab_(tab) {
  sem_init(&free_, 0, LOAD_LIST_SLOTS);
  sem_init(&queued_, 0, 0);
  int n = import_slots(tab);
  for (int s = 0; s < n; ++s)
    writers_.push_back(new PartiImport1(import_chain(tab, s), (int32_t)tab->pctfree, lock_held, marks));
}

// Lists are left here only if they were never taken off the queue. Their rows belong to the
// loader's row pools, which must still exist.
LoadInsert::~LoadInsert() {
  for (PartiImport1 *w : writers_) delete w;
  MutexLock g(mu_);
  for (RowList *l : lists_) {
    if (l == nullptr) continue;
    for (Row *r : *l) mc_free(mc_owner(r), r);
    delete l;
  }
  lists_.clear();
  g.unlock();
  sem_destroy(&free_);
  sem_destroy(&queued_);
}

// Blocks while 10,000 lists are waiting, which holds the parse tasks back when the inserters are
// slower.
void LoadInsert::insert_list(RowList *list) {
  sem_take(&free_);
  {
    MutexLock g(mu_);
    lists_.push_back(list);
  }
  sem_post(&queued_);
}

void LoadInsert::flush() {
  {
    MutexLock g(mu_);
    lists_.push_back(nullptr);
  }
  sem_post(&queued_);
}

void LoadInsert::do_insert() {
  bool working = true;
  for (;;) {
    sem_take(&queued_);
    RowList *l;
    {
      MutexLock g(mu_);
      l = lists_.front();
      lists_.pop_front();
    }
    if (l == nullptr) break;
    // The slot is free once the list is off the queue, before its rows are stored.
    sem_post(&free_);
    size_t i = 0;
    if (working && !loader_->failed()) {
      try {
        while (i < l->size()) {
          Row *r = (*l)[i];
          size_t slot = (size_t)import_ordinal(tab_, r);
          ++i;   // the writer's from here, errors too
          writers_[slot]->insert(r);
        }
      } catch (ZMEx &e) {
        // Rows not yet handed to a writer stay the list's.
        loader_->task_failed(e.level, e.no);
        clear_error();
        // The loop goes on after a failure, only freeing lists, so that parse tasks waiting for a
        // slot can finish.
        working = false;
      }
    }
    // Starts where the insert stopped. If routing row 40 of 100 raises, rows 40 to 99 are freed;
    // if its writer raises, i is already 41 and row 40 is left to the writer.
    for (; i < l->size(); ++i) mc_free(mc_owner((*l)[i]), (*l)[i]);
    delete l;
  }
  if (working && !loader_->failed()) {
    try {
      for (PartiImport1 *w : writers_) w->flush();
    } catch (ZMEx &e) {
      loader_->task_failed(e.level, e.no);
      clear_error();
    }
  }
}

// --- TableLoader ------------------------------------------------------------

TableLoader::TableLoader(Table *tab, char delim, int32_t word, ImportMarks *marks)
    : delim_(delim), tab_(tab), parse_num_(load_parse_tasks(word)), insert_num_(load_insert_tasks(word)) {
  // The session settings are copied here because the worker threads have settings of their own.
  Thd *t = curr_thd;
  db_cs_ = t->db_cs;
  client_cs_ = t->client_cs;
  // At most 31 bytes of the format and its NUL.
  size_t fl = strnlen(t->dt_fmt, LOAD_FMT_LEN - 1);
  memcpy(dt_fmt_, t->dt_fmt, fl);
  dt_fmt_[fl] = 0;
  sem_init(&free_, 0, LOAD_PIECE_SLOTS);
  sem_init(&queued_, 0, 0);
  sem_init(&finished_, 0, 0);
  init_bin_mem(&piece_pool_, PIECE_POOL_BLOCK, true, nullptr);
  for (int i = 0; i < parse_num_; ++i) init_bin_mem(&row_pools_[i], ROW_POOL_BLOCK, true, nullptr);
  // Without the lock the load still goes on; the result only tells the writers which store to
  // start in.
  locked_ = glock(tab_import_lock_id(tab->db_id, tab->obj_id), LOCK_X, LOADER_LOCK_WAIT_MS) != 0;
  // The inserters have to exist before the first task starts, as the parse tasks index them
  // directly.
  for (int i = 0; i < insert_num_; ++i) inserters_.push_back(new LoadInsert(tab, locked_, this, marks));
  for (int i = 0; i < parse_num_; ++i) add_task(TASK_LOAD_PARSE, this, 2, (uint32_t)i);
  for (int i = 0; i < insert_num_; ++i) add_task(TASK_LOAD_INSERT, this, 2, (uint32_t)i);
}

TableLoader::~TableLoader() {
  // The tasks hold the loader until flush has seen them end.
  if (!flushed_) {
    try {
      flush();
    } catch (ZMEx &) {
      clear_error();
    }
  }
  // The inserters go before the row pools are cleared, because their writers and lists still free
  // rows into them. The lock is released last, when no writer is left.
  for (LoadInsert *l : inserters_) delete l;
  {
    MutexLock g(mu_);
    for (LPice *p : pieces_)
      if (p != nullptr) mc_free(mc_owner(p), p);
    pieces_.clear();
  }
  piece_pool_.clear(&piece_pool_);
  for (int i = 0; i < parse_num_; ++i) row_pools_[i].clear(&row_pools_[i]);
  sem_destroy(&free_);
  sem_destroy(&queued_);
  sem_destroy(&finished_);
  if (locked_) gunlock(tab_import_lock_id(tab_->db_id, tab_->obj_id), LOCK_X);
}

LPice *TableLoader::new_pice(int32_t count, int32_t len) {
  // The header before the bytes is 8 long, so a piece of 100 bytes takes 8 + 100 + 8 = 116.
  auto *p = (LPice *)mc_alloc0(&piece_pool_, (uint32_t)(offsetof(LPice, bytes) + (size_t)len + 8));
  p->count = count;
  p->len = len;
  return p;
}

// The piece belongs to the parse tasks from here. Blocks while 100 pieces are waiting.
void TableLoader::insert_pice(LPice *p) {
  sem_take(&free_);
  {
    MutexLock g(mu_);
    pieces_.push_back(p);
  }
  sem_post(&queued_);
}

// Later errors are often consequences of the first, so only that one is kept.
void TableLoader::task_failed(int level, int no) {
  MutexLock g(mu_);
  if (err_no_ == 0) {
    err_level_ = level;
    err_no_ = no;
  }
}

bool TableLoader::failed() {
  MutexLock g(mu_);
  return err_no_ != 0;
}

void TableLoader::do_parse() {
  int idx;
  {
    MutexLock g(mu_);
    // Each task takes its own index, which picks its row pool and its first inserter.
    idx = parse_started_++;
  }
  ThdSettings settings(db_cs_, client_cs_, dt_fmt_);
  MemCtx *pool = &row_pools_[idx];
  std::vector<ZMVar> cells((size_t)tab_->field_num, ZMVar{});
  Record rec((uint16_t)tab_->field_num, cells.data());
  ImportDefs defs(tab_);
  bool compress = tab_->compress_level > 0;
  // Spreads the starting points: with 4 parse and 2 insert tasks they begin at inserters 0, 1, 0,
  // 1.
  int next = idx % insert_num_;
  auto hand_out = [&](RowList *&l) {
    inserters_[(size_t)next]->insert_list(l);
    next = (next + 1) % insert_num_;
    l = nullptr;
  };
  for (;;) {
    sem_take(&queued_);
    LPice *p;
    {
      MutexLock g(mu_);
      p = pieces_.front();
      pieces_.pop_front();
    }
    sem_post(&free_);
    if (p == nullptr) break;
    RowList *list = nullptr;
    int32_t done = 0;
    int32_t off = 0;
    for (; done < p->count && !failed(); ++done) {
      // A record whose length runs past the piece ends the piece.
      if (p->len - off < 4) break;
      uint32_t n = be32_at(p->body() + off);
      off += 4;
      // The remainder cannot be negative after the check above, so the unsigned comparison also
      // catches lengths beyond the int32 range.
      if (n > (uint32_t)(p->len - off)) break;
      char *text = p->body() + off;
      off += (int32_t)n;
      // The byte after the text is the first byte of the next record's length. It is replaced by a
      // NUL for the conversion and must be put back, or the next length would be misread.
      char saved = text[n];
      text[n] = 0;
      try {
        text2record(tab_, text, (int)n, delim_, &rec);
        check_insert_record(&defs.def, &rec);
        // Routed here so that a record no partition takes is dropped with
        // the others that fail, not in an inserter.
        int slot = import_ordinal(tab_, &rec);
        if (tab_->lob_num > 0) try_insert_blob(tab_, &rec, FLAG_LOB_IMPORT, slot);
        Row *row = make_heap_row(pool, &defs.def, &rec, compress);
        if (list == nullptr) {
          list = new RowList;
          list->reserve(LOAD_LIST_ROWS);
        }
        list->push_back(row);
        if (list->size() == LOAD_LIST_ROWS) hand_out(list);
      } catch (ZMEx &e) {
        clear_error();
        if (e.level > ERROR) {
          task_failed(e.level, e.no);
        } else {
          count_skipped(1);
        }
      }
      text[n] = saved;
    }
    // Counts the records never reached: if a piece of 10 breaks off at the eighth, done is 7 and 3
    // are added. Records that failed in the loop were counted there.
    if (p->count > done) count_skipped(p->count - done);
    clear_record(&rec);
    // A list never spans two pieces, so a short one does not wait for a next piece that may not
    // come.
    if (list != nullptr) hand_out(list);
    mc_free(mc_owner(p), p);
  }
  clear_record(&rec);
}

void TableLoader::do_insert() {
  int idx;
  {
    MutexLock g(mu_);
    idx = insert_started_++;
  }
  inserters_[(size_t)idx]->do_insert();
}

void TableLoader::flush() {
  // Set first, so that the destructor does not flush again after this call raises.
  flushed_ = true;
  // One null per parse task, as a task ends on the first null it takes.
  for (int i = 0; i < parse_num_; ++i) {
    {
      MutexLock g(mu_);
      pieces_.push_back(nullptr);
    }
    sem_post(&queued_);
  }
  // Both kinds of task post the same semaphore. The inserters get their stop entries only after
  // this wait, so these posts come from parse tasks.
  for (int i = 0; i < parse_num_; ++i) sem_take(&finished_);
  for (LoadInsert *l : inserters_) l->flush();
  for (int i = 0; i < insert_num_; ++i) sem_take(&finished_);
  int level, no;
  {
    MutexLock g(mu_);
    level = err_level_;
    no = err_no_;
  }
  if (no != 0) zm_raise2(level, no);
}

void install_loader_tasks() {
  // Each body posts its end whatever happens: flush waits for it.
  set_task_handler(TASK_LOAD_PARSE, [](void *d) {
    auto *l = (TableLoader *)d;
    try {
      l->do_parse();
    } catch (ZMEx &e) {
      l->task_failed(e.level, e.no);
      clear_error();
    }
    // The task's last use of the loader: after this post flush may return and the loader may be
    // deleted.
    l->task_finished();
  });
  set_task_handler(TASK_LOAD_INSERT, [](void *d) {
    auto *l = (TableLoader *)d;
    try {
      l->do_insert();
    } catch (ZMEx &e) {
      l->task_failed(e.level, e.no);
      clear_error();
    }
    l->task_finished();
  });
}
