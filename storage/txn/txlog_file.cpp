// The commit-clock log's file and cache set-up: init_txlog_system,
// create_txlog_file, open_txlog_file, the block read (read_tbuff) and
// write. See txlog.h for the layout.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "runtime/thd_mgr.h"
#include "storage/file/db_create.h"
#include "storage/file/file_io.h"
#include "storage/log/xlog.h"
#include "storage/txn/txlog.h"
#include "storage/txn/txlog_int.h"

int txlog_hfile = -1;
int64_t txlog_file_size;
std::atomic<uint64_t> eliminate_check_tid{0};
TBuffGrp *txlog_buff_grps;
uint32_t txlog_buff_gnum;
uint32_t txlog_buff_size;
uint32_t txlog_buff_hsize;
uint64_t txlog_rewind_size;
Mutex wb_spin;
TBuff *writing_first, *writing_last;
int32_t writing_num;
sem_t wb_run_sema;
sem_t maint_sema;
Mutex txlog_thd_lock;
pthread_cond_t txlog_thd_cond = PTHREAD_COND_INITIALIZER;
int32_t wbd_num;
int32_t maintd_num;
std::atomic<uint8_t> b_kill_wbd{0}, b_kill_maintd{0};

namespace {

char *txlog_os_path() {
  char db[256];
  snprintf(db, sizeof db, "%s/TRANSCMT.LOG", g_redo_dir);
  char *os = db_path_to_os_path(db);
  if (!os) zm_raise(ERROR, ERR_PATH, db);
  return os;
}

int open_noatime(const char *path, int flags, mode_t mode) {
  int fd = file_ops.open(path, flags | O_NOATIME, mode);
  if (fd < 0 && errno == EPERM) fd = file_ops.open(path, flags, mode);
  return fd;
}

int64_t ring_off(uint64_t b) { return (int64_t)((b * TXLOG_BLK) % (uint64_t)txlog_file_size); }

}  // namespace

void init_txlog_system() {
  int64_t mb = def_txlog_file_size;
  if (mb < 1) mb = 1;
  txlog_file_size = mb * 1048576;
  txlog_rewind_size = (uint64_t)(txlog_file_size / TXLOG_BLK) * TXLOG_IDS;
  const int32_t bsize = def_txlog_buff_size, bgnum = def_txlog_buff_gnum;
  txlog_buff_size = (uint32_t)(bsize > 0 ? bsize : 1);
  txlog_buff_gnum = (uint32_t)(bgnum > 0 ? bgnum : 1);
  uint32_t per = txlog_buff_size / txlog_buff_gnum;
  if (per < 1) per = 1;
  txlog_buff_hsize = per * 256;
  txlog_buff_grps = (TBuffGrp *)mc_alloc0(g_mem, (uint32_t)(sizeof(TBuffGrp) * txlog_buff_gnum));
  for (uint32_t i = 0; i < txlog_buff_gnum; ++i) {
    TBuffGrp *g = &txlog_buff_grps[i];
    g->lock.init(true);
    WriteLock gl(g->lock);
    // Anonymous pages read as zeros and cost nothing until a block is
    // used: clearing the whole cache here took a page fault a page.
    void *area = mmap(nullptr, (size_t)txlog_buff_hsize * TXLOG_BLK, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC, 0);
    g->buffs = (TBuff *)mc_alloc0(g_mem, (uint32_t)(sizeof(TBuff) * txlog_buff_hsize));
    g->buckets = (TBucket *)mc_alloc0(g_mem, (uint32_t)(sizeof(TBucket) * txlog_buff_hsize));
    for (uint32_t k = 0; k < txlog_buff_hsize; ++k) {
      TBuff *t = &g->buffs[k];
      t->image = (uint8_t *)area + (size_t)k * TXLOG_BLK;
      t->grp = g;
      t->next = g->free_list;
      g->free_list = t;
    }
    g->buff_num = g->free_num = txlog_buff_hsize;
  }
  sem_init(&wb_run_sema, 0, 0);
  sem_init(&maint_sema, 0, 0);
  wb_spin.init();
  {
    MutexLock g(wb_spin);
    writing_first = writing_last = nullptr;
    writing_num = 0;
  }
  b_kill_wbd.store(0, std::memory_order_relaxed);
  b_kill_maintd.store(0, std::memory_order_relaxed);
  set_thd_body(THD_TXLOG_BUFF, [](Thd *) { txlog_buff_maint_daem(); });
  set_thd_body(THD_TXLOG_WBACK, [](Thd *) { txlog_wback_daem(); });
}

void create_txlog_file() {
  char *os = txlog_os_path();
  std::string path = os;
  mc_free(mc_owner(os), os);
  note_db_file(path.c_str());
  // Emptied first: blocks left by an earlier database carry block numbers
  // that match the new ids and would hand out their stale clocks.
  int fd = open_noatime(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
  if (fd <= 0) {
    if (fd == 0) close(fd);
    zm_raise(ERROR, ERR_CRE_FILE);
  }
  // Blocks reserved (reading as zeros) where the file system can, else
  // only the length set; synced, as a later start checks the size (by a
  // first start's creation at its end, with every file it made).
  int got = file_allocate(fd, txlog_file_size);
  if (got < 0 || (got == 1 && file_ops.ftruncate(fd, (off_t)txlog_file_size) != 0) ||
      (!in_db_create() && file_sync(fd) != 0)) {
    reg_sys_trace("IO_ERR", "making %s failed(%d)", path.c_str(), errno);
    close(fd);
    file_ops.unlink(path.c_str());
    zm_raise(ERROR, got < 0 ? ERR_DISK_SPACE : ERR_CRE_FILE);
  }
  lseek(fd, 0, SEEK_SET);
  txlog_hfile = fd;
}

void open_txlog_file() {
  char *os = txlog_os_path();
  int fd = open_noatime(os, O_RDWR, 0660);
  mc_free(mc_owner(os), os);
  if (fd <= 0) zm_raise(SYSEX, 851);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size != txlog_file_size) {
    close(fd);
    zm_raise(SYSEX, 852);
  }
  txlog_hfile = fd;
}

void close_txlog_file() {
  if (txlog_hfile >= 0) close(txlog_hfile);
  txlog_hfile = -1;
}

void init_eliminate_check_tid(uint64_t tid) { eliminate_check_tid.store(tid, std::memory_order_relaxed); }

void read_tbuff(TBuff *t, uint64_t b) {
  uint8_t *img = t->image;
  ssize_t got = 0;
  bool ok = txlog_hfile >= 0 && file_read_full(txlog_hfile, img, TXLOG_BLK, ring_off(b), &got);
  if (!ok) {
    printf("func(%s) read block(%lld) failure\r\n", "read_tbuff", (long long)b);
    fflush(stdout);
  }
  uint64_t no, cnt;
  memcpy(&no, img, 8);
  memcpy(&cnt, img + 8, 8);
  // A block that is not b (a fresh position, an older block of the ring,
  // a failed read) starts empty; the position's reuse count goes up.
  if (ok && (no & 0x00FFFFFFFFFFFFFFull) == b && (no >> 56) == 0) return;
  uint64_t reuse = ok ? ((cnt >> 10) & 0xFFFFFFFFull) : 0;
  memset(img, 0, TXLOG_BLK);
  memcpy(img, &b, 8);
  uint64_t word = ((uint64_t)(uint32_t)(reuse + 1)) << 10;
  memcpy(img + 8, &word, 8);
  uint64_t ones = ~0ull;
  memcpy(img + 16, &ones, 8);
}

bool txlog_read_blk(uint64_t b, uint8_t *img) {
  ssize_t got = 0;
  return txlog_hfile >= 0 && file_read_full(txlog_hfile, img, TXLOG_BLK, ring_off(b), &got);
}

bool write_tblock(uint64_t blk_no, const uint8_t *image) {
  return txlog_hfile >= 0 && file_write_full(txlog_hfile, image, TXLOG_BLK, ring_off(blk_no));
}

bool sync_tblocks() { return txlog_hfile >= 0 && file_sync(txlog_hfile) == 0; }
