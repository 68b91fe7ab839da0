// Identifier allocators (id_mgr.h): the GUID head and counter, record ids
// with their redo item, database ids with the mirror sync, and the set of
// temporary object ids in use.
#include "catalog/core/id_mgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalog/core/cata_if.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/file/ctl_file.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xrec.h"
#include "storage/redo_if.h"
#include "text/md5.h"
#include "types/late_hooks.h"

namespace {

// A temporary id in use for a database.
struct TempOid {
  TempOid *next;
  int32_t db_id;
  uint32_t id;
};

// The allocators' state. NEXT_REC_ID and NEXT_DB_ID live in g_ctl_var
// (atomics, read by control-file saves without this mutex) and are
// changed only under it.
struct IdMgr {
  Mutex gen_id_spin = {PTHREAD_MUTEX_INITIALIZER};
  uint32_t guid_cnt GUARDED_BY(gen_id_spin) = 0;
  uint32_t temp_gen GUARDED_BY(gen_id_spin) = TEMP_OID_BASE;
  TempOid *temp_set[256] GUARDED_BY(gen_id_spin) = {};
};
IdMgr idm;

// The digest's text: 62 fixed characters around four conversions.
constexpr char HEAD_PATTERN[] = "ZaMo GUID head:%llx-%llx-%llx-%llx;no MAC address: an MD5 of time and rand(3).";
static_assert(sizeof HEAD_PATTERN - 1 == 78);

uint32_t temp_bucket(int32_t db_id, uint32_t id) { return (((uint32_t)db_id * 37u) ^ id) & 0xFF; }

}  // namespace

void make_guid_head(const uint8_t *mac, uint16_t port, uint8_t head[8]) {
  if (mac) {
    for (int i = 0; i < 6; ++i) head[2 + i] = mac[5 - i];
  } else {
    unsigned long long t = (unsigned long long)time(nullptr);
    unsigned long long s1 = (unsigned long long)time(nullptr) + (unsigned)rand();
    unsigned long long s2 = (unsigned long long)time(nullptr) + (unsigned)rand();
    unsigned long long s3 = (unsigned long long)time(nullptr) + (unsigned)rand();
    char text[160];
    int n = snprintf(text, sizeof text, HEAD_PATTERN, s3, t, s1, s2);
    uint8_t digest[16];
    str_md5(text, (size_t)n, digest);
    memcpy(head + 2, digest, 6);
  }
  head[0] = (uint8_t)port;
  head[1] = (uint8_t)(port >> 8);
}

namespace {

// UUID and SYS_UUID: without it they answered 245 although the allocator
// is here.
const GuidHooks guid_of_node = {alloc_guid};

}  // namespace

void init_id_mgr() {
  srand((unsigned)time(nullptr));
  uint8_t mac[6];
  bool has_mac = get_network_mac(mac) == 1;
  make_guid_head(has_mac ? mac : nullptr, (uint16_t)listen_port.load(), guid_head);
  {
    MutexLock g(idm.gen_id_spin);
    idm.guid_cnt = (uint32_t)rand();
  }
  set_redo_handler(XK_REC_ID, redo_rec_id);
  set_guid_hooks(&guid_of_node);
}

void alloc_guid(uint8_t out[16]) {
  uint32_t clock = (uint32_t)sys_clock.load(std::memory_order_relaxed);
  uint32_t cnt;
  {
    MutexLock g(idm.gen_id_spin);
    cnt = ++idm.guid_cnt;
  }
  xwr32(out, 0, cnt);
  xwr32(out, 4, clock);
  memcpy(out + 8, guid_head, 8);
}

uint64_t alloc_rec_id() {
  RedoBody r(XK_REC_ID, XREC_ID_LEN);
  // The counter moves before its item is registered: a checkpoint that
  // passes the item saves a header holding the new value.
  MutexLock g(idm.gen_id_spin);
  uint64_t v = (uint64_t)g_ctl_var.next_rec_id.load() + 1;
  g_ctl_var.next_rec_id = (int64_t)v;
  r.put<uint64_t>(16, v);
  r.reg();
  return v;
}

bool redo_rec_id(const uint8_t *rec) {
  g_ctl_var.next_rec_id = (int64_t)xrd64(rec, 16);
  return true;
}

uint32_t alloc_db_id() {
  int master = cata_db_id_master();
  if (master != my_node_id) return cata_rfc_alloc_db_id(master);
  int32_t id;
  {
    // A failed save raises with the counter already moved on: an id that
    // may have reached the file is never handed out twice.
    MutexLock g(idm.gen_id_spin);
    id = g_ctl_var.next_db_id;
    if (id < 2) id = 2;
    g_ctl_var.next_db_id = id + 1;
    save_ctl();
  }
  rfc_sync_db_id(id + 1);
  return (uint32_t)id;
}

void rfc_sync_db_id(int counter) {
  int mirror = cata_mirror_node();
  if (mirror < 1 || !cata_node_running(mirror)) return;
  try {
    cata_send_sync_db_id(mirror, counter);
  } catch (ZMEx &) {
    // The id is handed out already; the mirror catches up with the next one.
    clear_error();
  }
}

void _rfc_sync_db_id(int counter) {
  MutexLock g(idm.gen_id_spin);
  if (g_ctl_var.next_db_id < counter) {
    g_ctl_var.next_db_id = counter;
    save_ctl();
  }
}

uint32_t alloc_temp_oid(int db_id) {
  // Taken before the mutex: an allocation failure raises outside it.
  TempOid *node = (TempOid *)mc_alloc(cata_mem, sizeof(TempOid));
  MutexLock g(idm.gen_id_spin);
  uint32_t cand = idm.temp_gen;
  for (;;) {
    uint32_t next = cand == 0xFFFFFFFFu ? TEMP_OID_BASE : cand + 1;
    bool used = false;
    for (TempOid *t = idm.temp_set[temp_bucket(db_id, cand)]; t; t = t->next) {
      if (t->db_id == db_id && t->id == cand) {
        used = true;
        break;
      }
    }
    if (!used) {
      idm.temp_gen = next;
      break;
    }
    cand = next;
  }
  TempOid *&head = idm.temp_set[temp_bucket(db_id, cand)];
  node->db_id = db_id;
  node->id = cand;
  node->next = head;
  head = node;
  return cand;
}

void release_temp_oid(int db_id, uint32_t id) {
  TempOid *hit = nullptr;
  {
    MutexLock g(idm.gen_id_spin);
    for (TempOid **link = &idm.temp_set[temp_bucket(db_id, id)]; *link; link = &(*link)->next) {
      if ((*link)->db_id == db_id && (*link)->id == id) {
        hit = *link;
        *link = hit->next;
        break;
      }
    }
  }
  if (hit) mc_free(cata_mem, hit);
}

void temp_oid_seek(uint32_t next) {
  MutexLock g(idm.gen_id_spin);
  idm.temp_gen = next;
}
