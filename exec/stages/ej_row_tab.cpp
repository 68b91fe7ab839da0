// The stages' row table and its spill partitions (ej_row_tab.h).
#include "exec/stages/ej_row_tab.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_NO_MEM = 64;
// Spare chunks of a re-loaded partition: small enough to stay close to
// the limit, large enough to keep the charges few.
inline constexpr uint32_t SPARE_CHUNK = 65536;

void drop_small(EjRowTab &t) {
  if (!t.small) return;
  t.small->clear(t.small);
  mc_free(mc_owner(t.small), t.small);
  t.small = nullptr;
}

void free_buckets(EjRowTab &t) {
  if (t.buckets) mc_free(mc_owner(t.buckets), t.buckets);
  t.buckets = nullptr;
  t.bucket_num = 0;
  sga_uncharge(t.sga, t.bucket_charge);
  t.bucket_charge = 0;
}

void drop_spare(EjRowTab &t) {
  if (t.spare) {
    t.spare->clear(t.spare);
    mc_free(mc_owner(t.spare), t.spare);
    t.spare = nullptr;
  }
  sga_uncharge(t.sga, t.spare_charged);
  t.spare_charged = 0;
  t.spare_at = nullptr;
  t.spare_left = 0;
  t.pool_dry = false;
}

// `need` bytes (a multiple of 8) of a charged chunk; null when the
// stage's limit leaves no room for another.
void *spare_carve(EjRowTab &t, uint32_t need) {
  if (need > t.spare_left) {
    uint32_t chunk = need > SPARE_CHUNK ? need : SPARE_CHUNK;
    if (!sga_charge(t.sga, chunk)) return nullptr;
    t.spare_charged += chunk;
    if (!t.spare) t.spare = create_link_mem(curr_mem(), false);
    t.spare_at = (char *)mc_alloc(t.spare, chunk);
    t.spare_left = chunk;
  }
  void *p = t.spare_at;
  t.spare_at += need;
  t.spare_left -= need;
  return p;
}

HashRow *fill(HashRow *e, uint32_t tag, const uint8_t *img, int len) {
  hrow_set_next(e, nullptr);
  hrow_set_hash(e, (int32_t)tag);
  memcpy(hrow_srow(e), img, (size_t)len);
  return e;
}

}  // namespace

void ert_init(EjRowTab &t, int dest_num) {
  memset((void *)&t, 0, sizeof t);
  init_sga_ctl(t.sga, curr_mem());
  t.div = dest_num > 0 ? (uint32_t)dest_num : 1;
  t.cur_parti = -1;
}

HashRow *ert_alloc(EjRowTab &t, uint32_t tag, int len) {
  HashRow *e;
  if (t.num < HASH_MEM_ROWS) {
    if (!t.small) t.small = create_link_mem(curr_mem(), false);
    e = (HashRow *)mc_alloc(t.small, (uint32_t)(HASH_ROW_HEAD + len));
  } else {
    e = (HashRow *)alloc_sga_mem(t.sga, (uint32_t)(HASH_ROW_HEAD + len));
    if (!e) return nullptr;
  }
  ++t.num;
  t.bytes += len;
  hrow_set_next(e, nullptr);
  hrow_set_hash(e, (int32_t)tag);
  return e;
}

HashRow *ert_new(EjRowTab &t, uint32_t tag, const uint8_t *img, int len) {
  HashRow *e = ert_alloc(t, tag, len);
  if (e) memcpy(hrow_srow(e), img, (size_t)len);
  return e;
}

HashRow *ert_new_sga(EjRowTab &t, uint32_t tag, const uint8_t *img, int len) {
  uint32_t need = ((uint32_t)(HASH_ROW_HEAD + len) + 7u) & ~7u;
  // Once the pool has refused, asking it per row only costs its mutex
  // (and, with sharing, a try at the buffer pool) for nothing.
  auto *e = t.pool_dry ? nullptr : (HashRow *)alloc_sga_mem(t.sga, need);
  if (!e) {
    t.pool_dry = true;
    e = (HashRow *)spare_carve(t, need);
  }
  if (!e) {
    drop_spare(t);
    free_sga_mems(t.sga);
    zm_raise(ERROR, ERR_NO_MEM);
  }
  ++t.num;
  t.bytes += len;
  return fill(e, tag, img, len);
}

void ert_alloc_buckets(EjRowTab &t, uint32_t n) {
  free_buckets(t);
  if (n == 0) n = 1;
  t.buckets = (HashRow **)mc_alloc0(curr_mem(), n * (uint32_t)sizeof(HashRow *));
  t.bucket_num = n;
}

HashRow *&ert_chain(EjRowTab &t, uint32_t h) {
  uint32_t q = hash_mix(h / t.div);
  if (t.parti_num > 0) q /= (uint32_t)t.parti_num;
  return t.buckets[q % t.bucket_num];
}

void ert_grow(EjRowTab &t, uint32_t most) {
  if (t.parti_num > 0 || !hash_should_grow(t.bucket_num, t.num, most)) return;
  const uint32_t d = t.div;
  // The chain of an in-memory entry is mix(q) % chains (ert_chain).
  hash_grow_buckets(&t.buckets, &t.bucket_num, &t.bucket_charge, t.sga, hrow_next, hrow_set_next,
                    [d](const HashRow *e) { return (int32_t)hash_mix(ert_tag(e) / d); });
}

void ert_build(EjRowTab &t, uint32_t n) {
  ert_alloc_buckets(t, n);
  // The list is newest first; pushing each on its chain's front leaves the
  // chains oldest first.
  for (HashRow *e = t.list, *nx; e; e = nx) {
    nx = hrow_next(e);
    HashRow *&head = ert_chain(t, ert_tag(e));
    hrow_set_next(e, head);
    head = e;
  }
  t.list = nullptr;
}

void ert_write(VFile *f, uint32_t tag, const uint8_t *img, int len) {
  (void)len;
  vf_write(f, &tag, 4);
  vf_write_srow1(f, (const SRow *)img);
}

HashRow *ert_take(EjRowTab &t, uint32_t tag, const uint8_t *img, int len) {
  if (t.parti_num == 0) {
    if (HashRow *e = ert_new(t, tag, img, len)) {
      ert_push(t, e);
      return e;
    }
    ert_start_parti(t);
  }
  EjRowParti &pt = ert_parti(t, tag);
  ert_write(pt.in, tag, img, len);
  ++pt.n_in;
  return nullptr;
}

int ert_read(VFile *f, uint32_t &tag, ZMVar *cell) {
  tag = 0;
  if (vf_read(f, &tag, 4) != 4) return 0;
  return vf_read_row1(f, cell);
}

void ert_start_parti(EjRowTab &t, int files) {
  int p = hash_parti_num;
  if (p < 1) p = 1;
  t.partis = (EjRowParti *)mc_alloc0(curr_mem(), (uint32_t)(p * sizeof(EjRowParti)));
  t.parti_num = p;
  // The partition files hold no unit locked between writes: rows go to
  // them in turn, and each kept unit would pin one temporary-file buffer,
  // so a few spilling stages could pin the whole pool and wait on each
  // other for good.
  for (int i = 0; i < p; ++i) {
    t.partis[i].in = create_vfile(false);
    if (files > 1) t.partis[i].out = create_vfile(false);
  }
  auto put = [&t](HashRow *e) {
    EjRowParti &pt = ert_parti(t, ert_tag(e));
    const uint8_t *img = hrow_srow(e);
    ert_write(pt.in, ert_tag(e), img, srow_len(img));
    ++pt.n_in;
  };
  for (HashRow *e = t.list; e; e = hrow_next(e)) put(e);
  for (uint32_t b = 0; b < t.bucket_num; ++b)
    for (HashRow *e = t.buckets[b]; e; e = hrow_next(e)) put(e);
  // Every later row goes to the files until a partition is loaded: the
  // memory would only keep the node's other stages from the pool.
  ert_free_rows(t);
}

void ert_release_buffs(EjRowTab &t) {
  for (int i = 0; i < t.parti_num; ++i) {
    vf_release_buff(t.partis[i].in);
    if (t.partis[i].out) vf_release_buff(t.partis[i].out);
  }
}

void ert_free_rows(EjRowTab &t) {
  free_buckets(t);
  free_sga_mems(t.sga);
  drop_spare(t);
  drop_small(t);
  t.list = nullptr;
  t.num = 0;
  t.bytes = 0;
}

void ert_drop_partis(EjRowTab &t) {
  for (int i = 0; i < t.parti_num; ++i) {
    if (t.partis[i].in) delete_vfile(t.partis[i].in);
    if (t.partis[i].out) delete_vfile(t.partis[i].out);
  }
  if (t.partis) mc_free(mc_owner(t.partis), t.partis);
  t.partis = nullptr;
  t.parti_num = 0;
  t.cur_parti = -1;
}

void ert_release(EjRowTab &t) {
  ert_free_rows(t);
  t.sga.mem.clear(&t.sga.mem);
  ert_drop_partis(t);
}
