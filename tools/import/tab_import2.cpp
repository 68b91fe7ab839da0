// TableImport2: the queue importer (tab_import.h).
#include <cerrno>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "runtime/task_pool.h"
#include "storage/heap/row_image.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"
#include "tools/import/tab_import.h"

namespace {

constexpr uint32_t IMPORT2_POOL_BLOCK = 2u << 20;

void sem_take2(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// A task works in the importer's transaction and goes back to its own.
class BoundTrans {
 public:
  explicit BoundTrans(TransCtl *t) : own_(sto_thd(curr_thd)->curr_trans) { bind_trans(t); }
  ~BoundTrans() {
    // The records this thread staged go to the log before another task
    // of the transaction adds its own.
    xlog_put_staged();
    if (own_ != nullptr) bind_trans(own_);
  }
  BoundTrans(const BoundTrans &) = delete;
  BoundTrans &operator=(const BoundTrans &) = delete;

 private:
  TransCtl *own_;
};

}  // namespace

TableImport2::TableImport2(Table *tab) : tab_(tab) {
  if (tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, ERR_NO_SUPPORT);
  iot_ = tab->table_type == TAB_IOT;
  StoThd *st = curr_thd != nullptr && curr_thd->sto != nullptr ? sto_thd(curr_thd) : nullptr;
  trans_ = st != nullptr ? st->curr_trans : nullptr;
  if (trans_ == nullptr || trans_->tid == 0) zm_raise(ERROR, 38);
  sem_init(&free_, 0, IMPORT2_SLOTS);
  sem_init(&queued_, 0, 0);
  sem_init(&finished_, 0, 0);
  init_bin_mem(&pool_, IMPORT2_POOL_BLOCK, true, nullptr);
  for (int i = 0; i < IMPORT2_TASKS; ++i) add_task(TASK_IMPORT, this, 2, (uint32_t)i);
}

TableImport2::~TableImport2() {
  // The tasks hold the importer until flush has seen them end.
  if (!flushed_) {
    try {
      flush();
    } catch (ZMEx &) {
      clear_error();
    }
  }
  pool_.clear(&pool_);
  sem_destroy(&free_);
  sem_destroy(&queued_);
  sem_destroy(&finished_);
}

void TableImport2::insert(Record *rec) {
  // A row no partition takes is refused here, as one bad row of the
  // stream, rather than failing the whole import at flush. An interval
  // partition is made when its first row is stored.
  if (!iot_ && tab_->auto_parti_type == 0) (void)import_ordinal(tab_, rec);
  auto *img = iot_ ? (uint8_t *)make_iot_row(&pool_, rec) : (uint8_t *)make_heap_row(&pool_, rec, false);
  sem_take2(&free_);
  {
    MutexLock g(mu_);
    queue_.push_back(img);
  }
  sem_post(&queued_);
}

void TableImport2::store_lobs(Table *tab, Record *rec) {
  if (tab->lob_num == 0) return;
  // No task holds the partition lock meanwhile: the transaction's S hold
  // would keep an interval partition from being added (see the header).
  MutexLock g(store_mu_);
  PartiReadLock route_lock(tab->db_id, tab->obj_id, tab->parti_type != 0 && tab->auto_parti_type != 0);
  try_insert_blob(tab, rec, FLAG_LOB_IMPORT, import_ordinal(tab, rec));
}

void TableImport2::task_failed(int level, int no) {
  MutexLock g(mu_);
  if (err_no_ == 0) {
    err_level_ = level;
    err_no_ = no;
  }
}

bool TableImport2::failed() {
  MutexLock g(mu_);
  return err_no_ != 0;
}

void TableImport2::do_import() {
  BoundTrans bound(trans_);
  for (;;) {
    sem_take2(&queued_);
    uint8_t *img;
    {
      MutexLock g(mu_);
      img = queue_.front();
      queue_.pop_front();
    }
    if (img == nullptr) return;
    // After a failure the rows are only taken off, so that the producer
    // never waits for a slot.
    if (!failed()) {
      try {
        MutexLock g(store_mu_);
        if (iot_)
          import_iot_table(tab_, (BRow *)img, 0);
        else
          import_heap_table(tab_, (Row *)img, 0);
        xlog_put_staged();
      } catch (ZMEx &e) {
        task_failed(e.level, e.no);
        clear_error();
      }
    }
    mc_free(mc_owner(img), img);
    sem_post(&free_);
  }
}

void TableImport2::flush() {
  if (flushed_) return;
  flushed_ = true;
  {
    MutexLock g(mu_);
    for (int i = 0; i < IMPORT2_TASKS; ++i) queue_.push_back(nullptr);
  }
  for (int i = 0; i < IMPORT2_TASKS; ++i) sem_post(&queued_);
  for (int i = 0; i < IMPORT2_TASKS; ++i) sem_take2(&finished_);
  int level, no;
  {
    MutexLock g(mu_);
    level = err_level_;
    no = err_no_;
  }
  if (no != 0) zm_raise2(level, no);
}

void run_import_task(void *data) {
  auto *imp = (TableImport2 *)data;
  try {
    imp->do_import();
  } catch (ZMEx &e) {
    imp->task_failed(e.level, e.no);
    clear_error();
  }
  imp->task_finished();
}

void install_import_tasks() { set_task_handler(TASK_IMPORT, run_import_task); }
