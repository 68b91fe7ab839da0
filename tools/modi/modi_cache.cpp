/*
 * Decodes statement items and keeps the table descriptions they carry, so that the column layout
 * for a row item can be looked up by its place in the log. Adding an item parses it and links the
 * result at the head of a chain; a lookup walks that chain and returns the first entry at or
 * before the row item. That first match is the nearest description only when items are added in
 * log order.
 */
#include "tools/modi/modi_cache.h"

#include <climits>
#include <cstring>

#include "base/mutex.h"

namespace {

constexpr int kChains = 1024;
RwLock ddl_modi_hash_lock;
std::atomic<bool> lock_ready{false};
std::atomic<ModiTable *> ddl_modi_hash_tab[kChains];

template <class T>
bool take(const uint8_t *d, int32_t len, int32_t &pos, T *v) {
  // Testing the bytes left, rather than pos plus the size, cannot overflow on a large length; on
  // failure pos and *v are unchanged.
  if (pos < 0 || len - pos < (int32_t)sizeof(T)) return false;
  memcpy(v, d + pos, sizeof(T));
  pos += (int32_t)sizeof(T);
  return true;
}

bool take_str(const uint8_t *d, int32_t len, int32_t &pos, std::string *s) {
  uint16_t n;
  if (!take(d, len, pos, &n) || len - pos < n) return false;
  s->assign((const char *)d + pos, n);
  pos += n;
  return true;
}

}  // namespace

bool parse_modi_stmt(const uint8_t *d, int32_t len, ModiStmt *out) {
  int32_t pos = 0, t;
  if (!take(d, len, pos, &t) || t < 0 || len - pos < t) return false;
  out->text.assign((const char *)d + pos, (size_t)t);
  pos += t;
  uint16_t b;
  // The block holds at least two 4-byte ids; exactly 8 bytes means no table follows. Later reads
  // are bounded by end, so a bad inner length cannot run past the block.
  if (!take(d, len, pos, &b) || b < 8 || len - pos < b) return false;
  int32_t end = pos + b;
  if (!take(d, end, pos, &out->db) || !take(d, end, pos, &out->schema)) return false;
  out->has_table = b > 8;
  out->col_nos.clear();
  out->cols.clear();
  if (!out->has_table) return true;
  int16_t f;
  if (!take(d, end, pos, &out->table_id) || !take_str(d, end, pos, &out->table_name) || !take(d, end, pos, &f) ||
      f < 0)
    return false;
  for (int i = 0; i < f; ++i) {
    int16_t no;
    std::string name;
    if (!take(d, end, pos, &no) || !take_str(d, end, pos, &name)) return false;
    out->col_nos.push_back(no);
    out->cols.push_back(std::move(name));
  }
  return true;
}

void init_ddl_modi_cache() {
  if (!lock_ready.exchange(true)) ddl_modi_hash_lock.init(true);
}

void cache_add_ddl_modi_log(const ModiHead *h, const uint8_t *data) {
  if (h->kind != MODI_DDL_NEW && h->kind != MODI_DDL_ALTER) return;
  ModiStmt s;
  if (!parse_modi_stmt(data, h->data_len, &s) || !s.has_table) return;
  init_ddl_modi_cache();
  auto *e = new ModiTable{s.table_id, s.db,        s.schema,   std::move(s.table_name), std::move(s.cols),
                          std::move(s.col_nos), h->parti, h->file_no, h->offset,              nullptr};
  WriteLock g(ddl_modi_hash_lock);
  // The unsigned cast keeps the index in range for a negative id. The lookup must use the same
  // formula: id 1025 goes to chain 1.
  std::atomic<ModiTable *> &head = ddl_modi_hash_tab[(uint32_t)e->table_id % kChains];
  e->next = head.load(std::memory_order_relaxed);
  head.store(e, std::memory_order_release);
}

const ModiTable *cache_get_ddl_modi_log(const ModiHead *h) {
  for (const ModiTable *e = ddl_modi_hash_tab[(uint32_t)h->obj % kChains].load(std::memory_order_acquire); e;
       e = e->next) {
    if (e->db_id != h->db || e->table_id != h->obj || e->parti != h->parti) continue;
    // With entries in file 3 at offsets 500 and 100, an item at offset 300 skips the first and
    // gets the second.
    if (e->file_no < h->file_no || (e->file_no == h->file_no && e->offset <= h->offset)) return e;
  }
  return nullptr;
}

bool modi_desc_in_doubt(const std::vector<ModiHole> &holes, const ModiTable *found, const ModiHead &h) {
  const int32_t since = found ? found->file_no : INT32_MIN;
  for (const ModiHole &x : holes)
    if (x.to > since && x.from < h.file_no) return true;
  return false;
}

void clear_ddl_modi_cache() {
  init_ddl_modi_cache();
  WriteLock g(ddl_modi_hash_lock);
  for (auto &c : ddl_modi_hash_tab) {
    // Entries are freed here, so no lookup may be running and pointers returned earlier become
    // invalid.
    ModiTable *e = c.exchange(nullptr, std::memory_order_acq_rel);
    while (e) {
      ModiTable *n = e->next;
      delete e;
      e = n;
    }
  }
}
