// The hash join stage (see hash_join_ej.h).
#include "exec/stages/hash_join_ej.h"

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "exec/hash_row.h"
#include "exec/ops/join_kind.h"
#include "exec/stages/join_ej_int.h"
#include "exec/vfile.h"
#include "runtime/log.h"

namespace {

// Settings below these would make a divisor 0.
uint32_t hj_parti_setting() {
  int32_t p = hash_parti_num.load(std::memory_order_relaxed);
  return p < 1 ? 1u : (uint32_t)p;
}
uint64_t hj_max_buckets() {
  int32_t m = max_hash_size.load(std::memory_order_relaxed);
  return m < (int32_t)HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : (uint64_t)m;
}

void hj_write_rec(VFile *f, uint32_t h, const uint8_t *img) {
  vf_write(f, &h, 4);
  vf_write_srow1(f, (const SRow *)img);
}

// At most as many buckets as one allocation's byte count can hold: fewer
// chains only make them longer.
uint32_t hj_bucket_cap(uint64_t n) {
  const uint64_t most = UINT32_MAX / sizeof(HashRow *);
  return (uint32_t)(n < most ? n : most);
}

HashRow **hj_new_buckets(uint32_t n) { return (HashRow **)mc_alloc0(curr_mem(), n * (uint32_t)sizeof(HashRow *)); }

}  // namespace

HashJoinEj::HashJoinEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                       uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                       int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, int join_key_num_,
                       Eval **outer_keys_, Eval **inner_keys_, Eval *cond_, int32_t jtype_, int32_t inner_src,
                       int32_t outer_src)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, EJ_HASHJOIN),
      jtype(jtype_),
      join_key_num(join_key_num_),
      outer_keys(outer_keys_),
      inner_keys(inner_keys_) {
  join_cond = cond_;
  int32_t senders[2] = {outer_src, inner_src};
  make_inputs(inner_src ? 2 : 1, senders);
}

uint32_t HashJoinEj::bucket_of(uint32_t h) const {
  uint32_t q = h / div_n();
  if (spilled) q /= (uint32_t)parti_num;
  return q % bucket_num;
}

void HashJoinEj::free_table() {
  if (buckets) mc_free(mc_owner(buckets), buckets);
  buckets = nullptr;
  bucket_num = 0;
}

void HashJoinEj::drop_small() {
  if (!small) return;
  small->clear(small);
  mc_free(mc_owner(small), small);
  small = nullptr;
}

void HashJoinEj::drop_partis() {
  if (!partis) return;
  for (int i = 0; i < parti_num; ++i) {
    if (partis[i].inner) delete_vfile(partis[i].inner);
    if (partis[i].outer) delete_vfile(partis[i].outer);
  }
  mc_free(mc_owner(partis), partis);
  partis = nullptr;
  parti_num = 0;
  spilled = 0;
}

void HashJoinEj::prepare() {
  HashRow *list = nullptr;
  uint64_t rows = 0, bytes = 0;
  uint32_t h = 0;
  if (in_num >= 2) {
    while (const uint8_t *row = get_srow(2, h)) {
      int len = srow_len(row);
      if (spilled) {
        EjHashParti &pt = partis[parti_of(h)];
        hj_write_rec(pt.inner, h, row);
        ++pt.inner_cnt;
        continue;
      }
      HashRow *e;
      if (rows < (uint64_t)HASH_MEM_ROWS) {
        if (!small) small = create_link_mem(curr_mem(), false);
        e = (HashRow *)mc_alloc(small, (uint32_t)(HASH_ROW_HEAD + len));
      } else {
        e = (HashRow *)alloc_sga_mem(sga, (uint32_t)(HASH_ROW_HEAD + len));
      }
      if (!e) {
        start_parti_mode(list, rows, bytes);
        list = nullptr;
        EjHashParti &pt = partis[parti_of(h)];
        hj_write_rec(pt.inner, h, row);
        ++pt.inner_cnt;
        continue;
      }
      memcpy(hrow_srow(e), row, (size_t)len);
      hrow_srow(e)[0] &= (uint8_t)~1u;
      hrow_set_hash(e, (int32_t)h);
      hrow_set_next(e, list);
      list = e;
      ++rows;
      bytes += (uint64_t)(len + HASH_ROW_HEAD);
    }
  }
  if (spilled) {
    for (int i = 0; i < parti_num; ++i) vf_release_buff(partis[i].inner);
    prepare_outer_data();
    for (int i = 0; i < parti_num; ++i) vf_release_buff(partis[i].outer);
  } else {
    build_hash_table(list, rows);
  }
  mem_rows = rows;
}

void HashJoinEj::build_hash_table(HashRow *list, uint64_t m) {
  uint64_t n = m + HASH_MIN_BUCKETS;
  if (m > 9999 && n > hj_max_buckets()) n = hj_max_buckets();
  free_table();
  bucket_num = hj_bucket_cap(n);
  buckets = hj_new_buckets(bucket_num);
  // The list is newest first: pushing on the chains' fronts leaves each
  // chain in arrival order.
  for (HashRow *e = list, *next; e; e = next) {
    next = hrow_next(e);
    HashRow *&head = buckets[bucket_of((uint32_t)hrow_hash(e))];
    hrow_set_next(e, head);
    head = e;
  }
}

void HashJoinEj::start_parti_mode(HashRow *list, uint64_t, uint64_t) {
  uint32_t p = hj_parti_setting();
  partis = (EjHashParti *)mc_alloc0(curr_mem(), p * (uint32_t)sizeof(EjHashParti));
  parti_num = (int32_t)p;
  for (uint32_t i = 0; i < p; ++i) {
    partis[i].inner = create_vfile(true);
    partis[i].outer = create_vfile(true);
  }
  for (HashRow *e = list; e; e = hrow_next(e)) {
    EjHashParti &pt = partis[parti_of((uint32_t)hrow_hash(e))];
    hj_write_rec(pt.inner, (uint32_t)hrow_hash(e), hrow_srow(e));
    ++pt.inner_cnt;
  }
  spilled = 1;
}

void HashJoinEj::prepare_outer_data() {
  uint32_t h = 0;
  while (const uint8_t *row = get_srow(1, h)) {
    EjHashParti &pt = partis[parti_of(h)];
    hj_write_rec(pt.outer, h, row);
    ++pt.outer_cnt;
  }
}

int HashJoinEj::parti_begin(int p) {
  free_sga_mems(sga);
  drop_small();
  free_table();
  cur_parti = p;
  load_inner_rows(partis[p].inner, partis[p].inner_cnt);
  vf_seek(partis[p].outer, 0, 0);
  return 1;
}

void HashJoinEj::load_inner_rows(VFile *f, uint32_t m) {
  bucket_num = hj_bucket_cap(m / 2 < HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : m / 2);
  buckets = hj_new_buckets(bucket_num);
  vf_seek(f, 0, 0);
  ZMVar cell{};
  int32_t h = 0;
  // A partition's chains hold their rows in the reverse of file order.
  while (hs_read(f, &h, &cell)) {
    uint32_t len = var_len(&cell);
    auto *e = (HashRow *)alloc_sga_mem(sga, HASH_ROW_HEAD + len);
    if (!e) {
      var_release(&cell);
      vf_release_buff(f);
      free_sga_mems(sga);
      free_table();
      zm_raise(ERROR, ERR_MEM_ALLOC);
    }
    memcpy(hrow_srow(e), var_ptr(&cell), len);
    hrow_set_hash(e, h);
    HashRow *&head = buckets[bucket_of((uint32_t)h)];
    hrow_set_next(e, head);
    head = e;
  }
  var_release(&cell);
  vf_release_buff(f);
}

const uint8_t *HashJoinEj::next_outer(uint32_t &h) {
  if (!spilled) return get_srow(1, h);
  int32_t sh = 0;
  if (!hs_read(partis[cur_parti].outer, &sh, &outer_buf)) return nullptr;
  h = (uint32_t)sh;
  return (const uint8_t *)var_ptr(&outer_buf);
}

// Runs per_outer(frame, hash) with each outer row in the input-1 slot,
// table by table (the whole input, or partition by partition), and after
// each table's outer rows the unmatched inner rows when `keep_inner`.
template <class PerOuter>
int64_t HashJoinEj::passes(char *frame, bool keep_inner, PerOuter per_outer) {
  ExecThd *ex = exec_thd();
  EjInRows back;
  int64_t unmatched = 0;
  int tables = spilled ? parti_num : 1;
  for (int t = 0; t < tables; ++t) {
    if (spilled) parti_begin(t);
    uint32_t h = 0;
    while (const uint8_t *row = next_outer(h)) {
      ex->in_row1 = row;
      per_outer(h);
    }
    ex->in_row1 = nullptr;
    if (spilled) vf_release_buff(partis[t].outer);
    if (keep_inner) unmatched += emit_unmatched(frame);
  }
  return unmatched;
}

// The candidates of hash h, in chain order, each made the input-2 row.
#define EJ_FOR_CANDIDATES(e, h)                                                       \
  for (HashRow *e = bucket_num ? buckets[bucket_of(h)] : nullptr; e; e = hrow_next(e)) \
    if ((uint32_t)hrow_hash(e) == (h) && ((ex->in_row2 = hrow_srow(e)), true))

int64_t HashJoinEj::emit_unmatched(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  ex->in_row1 = nullptr;
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (HashRow *e = buckets[b]; e; e = hrow_next(e)) {
      uint8_t *img = hrow_srow(e);
      if (img[0] & 1) {
        img[0] &= (uint8_t)~1u;
        continue;
      }
      ex->in_row2 = img;
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
  ex->in_row2 = nullptr;
  return n;
}

void HashJoinEj::do_inner_join(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  passes(frame, false, [&](uint32_t h) {
    EJ_FOR_CANDIDATES(e, h) {
      if (join_cond && !ej_cond_true(join_cond, frame)) continue;
      ej_emit_joined(this, frame);
      ++n;
    }
  });
  debug_sent("do_inner_join", n);
}

void HashJoinEj::do_left_join(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  passes(frame, false, [&](uint32_t h) {
    bool matched = false;
    EJ_FOR_CANDIDATES(e, h) {
      if (join_cond && !ej_cond_true(join_cond, frame)) continue;
      matched = true;
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
    if (!matched) {
      ex->in_row2 = nullptr;
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
  });
  debug_sent("do_left_join", n);
}

void HashJoinEj::do_right_join(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  int64_t unmatched = passes(frame, true, [&](uint32_t h) {
    EJ_FOR_CANDIDATES(e, h) {
      if (join_cond && !ej_cond_true(join_cond, frame)) continue;
      hrow_mark(e);
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
  });
  debug_sent("do_right_join", n + unmatched);
}

void HashJoinEj::do_full_join(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  int64_t unmatched = passes(frame, true, [&](uint32_t h) {
    bool matched = false;
    EJ_FOR_CANDIDATES(e, h) {
      if (join_cond && !ej_cond_true(join_cond, frame)) continue;
      matched = true;
      hrow_mark(e);
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
    if (!matched) {
      ex->in_row2 = nullptr;
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
  });
  debug_sent("do_full_join", n + unmatched);
}

#undef EJ_FOR_CANDIDATES

void HashJoinEj::execute(char *frame) {
  init_sga_ctl(sga, curr_mem());
  sga_ready = true;
  try {
    prepare();
    switch (jtype) {
      case JT_INNER:
      case JT_RIGHT:
        if (mem_rows == 0) {
          early_end.store(1, std::memory_order_relaxed);
          break;
        }
        if (jtype == JT_INNER)
          do_inner_join(frame);
        else
          do_right_join(frame);
        break;
      case JT_LEFT: do_left_join(frame); break;
      default: do_full_join(frame); break;
    }
  } catch (...) {
    // The spill files are on this thread's held-resource list, which the
    // task runs on an error before clear: they go here, once.
    drop_partis();
    throw;
  }
  end_eject();
}

void HashJoinEj::clear(char *frame) {
  DataEj::clear(frame);
  if (sga_ready) free_sga_mems(sga);
  sga_ready = false;
  free_table();
  var_release(&outer_buf);
  drop_partis();
  drop_small();
}
