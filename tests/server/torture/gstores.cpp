// The torture node's gstore driver (gstores.h).
#include "server/torture/gstores.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/thd.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"

namespace torture {

namespace {

// Creates gstores for one owner key as the environment asks, printing the group's state first and
// acknowledging creations only after a redo flush. The bulk creations come first, then the run up
// to a wanted number, then the chain, all on the calling thread. A raised ZMEx skips the remaining
// steps but still reaches the closing line.
int64_t env_i(const char *name, int64_t dflt) {
  const char *v = getenv(name);
  return v && *v ? strtoll(v, nullptr, 10) : dflt;
}

void show(uint64_t key) {
  int g = gstore_obj_grp(key, master_grp_num);
  GStore *e0 = cache_get_gstore(g, 0);
  printf("GSTO STATE grps=%d free=%u pages=%d\n", master_grp_num, e0 ? e0->next_no : 0,
         gstore_tabs[g] ? gstore_tabs[g]->page_num.load() : -1);
  if (const char *list = getenv("ZAMO_TORTURE_GSTORE_SHOW")) {
    std::stringstream ss(list);
    std::string tok;
    while (std::getline(ss, tok, ',')) {
      uint32_t n = (uint32_t)strtoul(tok.c_str(), nullptr, 10);
      GStore e{};
      cache_get_gstore(n, e);
      printf("GSTO ENTRY %u obj=%llu lsn=%llu copies=%d\n", n, (unsigned long long)e.obj_id,
             (unsigned long long)e.lsn, e.store_num());
    }
  }
}

// Creations as a master's callers make them: the space mutex is taken by
// the creation itself.
uint32_t create(uint64_t key, uint32_t head, int copies) {
  return sys_create_gstore(0, key, head, copies, 0, nullptr, 0, 0);
}

void ack(uint32_t last) {
  // The flush comes first: printed earlier, the line could name creations a kill still loses.
  flush_redo_log(0);
  printf("GSTO ACK last=%u\n", last);
}

void chain(uint64_t key) {
  uint32_t a = create(key, 0, 0), b = create(key, a, 0), c = create(key, a, 0);
  int g = gstore_obj_grp(key, master_grp_num);
  Tablespace *ts = all_spaces[g];
  // Taken only after the three creations, because each of them takes the space mutex itself.
  MutexLock ml(ts->mutex);
  // Linked and given copies as the chain calls would, then released.
  for (uint32_t n : {a, b, c}) {
    GStore e{};
    cache_get_gstore(n, e);
    // With a=10, b=11, c=12 the links run 10, 11, 12, 0, and only entry 10 gets a head_no, the
    // last number 12.
    e.next_no = n == a ? b : n == b ? c : 0;
    if (n == a) e.head_no = c;
    e.set_store_num(1);
    e.lsn += 1;
    cache_set_gstore(e);
    save_gstore_ctl1(e, true, false);
  }
  release_gstore_ctls(a);
  GStore *e0 = cache_get_gstore(g, 0);
  ml.unlock();
  flush_redo_log(0);
  printf("GSTO CHAIN %u %u %u free=%u\n", a, b, c, e0->next_no);
}

}  // namespace

void run_gstores() {
  int64_t count = env_i("ZAMO_TORTURE_GSTORES", -1);
  // Zero is not off: the state is still printed, and the UNTIL and CHAIN steps can run.
  if (count < 0) return;
  uint64_t key = (uint64_t)env_i("ZAMO_TORTURE_GSTORE_OBJ", 1);
  int copies = (int)env_i("ZAMO_TORTURE_GSTORE_COPIES", 0);
  uint32_t until = (uint32_t)env_i("ZAMO_TORTURE_GSTORE_UNTIL", 0);
  try {
    show(key);
    uint32_t n = 0;
    for (int64_t i = 0; i < count; ++i) {
      n = create(key, 0, copies);
      if (i < 8) printf("GSTO MADE %u\n", n);
    }
    if (count > 0) ack(n);
    if (until > 0) {
      int64_t made = 0;
      // Makes at least one gstore even if the number is already passed. Acknowledges after every
      // 8192 creations, so a kill leaves at most the latest batch unreported; the call after the
      // loop covers the remainder.
      do {
        n = create(key, 0, 0);
        if (++made % 8192 == 0) ack(n);
      } while (n < until);
      ack(n);
      printf("GSTO REACHED %u\n", n);
    }
    if (env_i("ZAMO_TORTURE_GSTORE_CHAIN", 0) == 1) chain(key);
  } catch (ZMEx &e) {
    printf("GSTO ERROR %d %s\n", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  printf("GSTO DONE\n");
  fflush(stdout);
}

}  // namespace torture
