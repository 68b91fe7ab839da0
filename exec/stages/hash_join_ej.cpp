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

// The setting is compared as a signed number, so a negative or tiny value yields the minimum
// instead of a huge unsigned count.
uint64_t hj_max_buckets() {
  int32_t m = max_hash_size.load(std::memory_order_relaxed);
  return m < (int32_t)HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : (uint64_t)m;
}

// At most as many chains as one allocation's byte count can hold: fewer
// chains only make them longer.
uint32_t hj_bucket_cap(uint64_t n) {
  // With 8-byte pointers this is 536870911 chains.
  const uint64_t most = UINT32_MAX / sizeof(HashRow *);
  return (uint32_t)(n < most ? n : most);
}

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
  // The outer rows are input 1 and the inner rows input 2. Without inner senders only input 1 is
  // made, and prepare then leaves the build side empty.
  int32_t senders[2] = {outer_src, inner_src};
  make_inputs(inner_src ? 2 : 1, senders);
  ert_init(tab, dest_num);
}

// Takes in the whole build side before any outer row is joined. If everything stayed in memory the
// table is built here; after a spill the outer input is written to partitions too, and parti_begin
// builds the tables one at a time.
void HashJoinEj::prepare() {
  build_rows = 0;
  uint32_t h = 0;
  if (in_num >= 2) {
    while (const uint8_t *row = get_srow(2, h)) {
      int len = srow_len(row);
      ++build_rows;
      // A row held in memory must start without the matched mark, or a right or full join would
      // take it for matched. No entry comes back for a row that is not held.
      if (HashRow *e = ert_take(tab, h, row, len)) hrow_srow(e)[0] &= (uint8_t)~1u;
    }
  }
  if (tab.parti_num > 0) {
    // The inner files' write buffers are given back before the outer files start filling theirs,
    // and those in turn before the first partition is loaded.
    ert_release_buffs(tab);
    prepare_outer_data();
    ert_release_buffs(tab);
  } else {
    build_hash_table((uint64_t)tab.num);
  }
}

// Up to 9999 rows the limit is ignored: 9999 rows get 10009 chains. With a limit of 1000, 10000
// rows get 1000 chains.
void HashJoinEj::build_hash_table(uint64_t m) {
  uint64_t n = m + HASH_MIN_BUCKETS;
  if (m > 9999 && n > hj_max_buckets()) n = hj_max_buckets();
  ert_build(tab, hj_bucket_cap(n));
}

// The partition is chosen from the tag alone, so an outer row lands beside the inner rows whose
// tags equal its own. The tag is stored with the row, as the probe needs it again.
void HashJoinEj::prepare_outer_data() {
  uint32_t h = 0;
  while (const uint8_t *row = get_srow(1, h)) {
    EjRowParti &pt = ert_parti(tab, h);
    ert_write(pt.out, h, row, srow_len(row));
    ++pt.n_out;
  }
}

// Replaces the previous partition's table with that of partition p. The old rows are freed first,
// so that only one partition occupies the work memory, and the outer file is rewound from the end
// where writing left it.
int HashJoinEj::parti_begin(int p) {
  ert_free_rows(tab);
  tab.cur_parti = p;
  load_inner_rows(tab.partis[p].in, tab.partis[p].n_in);
  vf_seek(tab.partis[p].out, 0, 0);
  return 1;
}

void HashJoinEj::load_inner_rows(VFile *f, uint32_t m) {
  // 5000 rows get 2500 chains, about two rows each, and 12 rows get the minimum of 10. The chains
  // must exist before the first row is read, because each row is linked at once.
  ert_alloc_buckets(tab, hj_bucket_cap(m / 2 < HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : m / 2));
  vf_seek(f, 0, 0);
  ZMVar cell{};
  uint32_t h = 0;
  // A partition's chains hold their rows in the reverse of file order.
  try {
    while (ert_read(f, h, &cell)) {
      HashRow *e = ert_new_sga(tab, h, (const uint8_t *)var_ptr(&cell), (int)var_len(&cell));
      HashRow *&head = ert_chain(tab, h);
      hrow_set_next(e, head);
      head = e;
    }
  } catch (...) {
    // Running out of work memory ends up here: the cell and the file's buffer are given back
    // before the error goes on to execute.
    var_release(&cell);
    vf_release_buff(f);
    throw;
  }
  var_release(&cell);
  vf_release_buff(f);
}

// Hides from the join loops whether outer rows come from the input or from the current partition.
// A row read back lies in outer_buf and is valid only until the next call.
const uint8_t *HashJoinEj::next_outer(uint32_t &h) {
  if (tab.parti_num == 0) return get_srow(1, h);
  if (!ert_read(tab.partis[tab.cur_parti].out, h, &outer_buf)) return nullptr;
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
  const bool spilled = tab.parti_num > 0;
  int tables = spilled ? tab.parti_num : 1;
  for (int t = 0; t < tables; ++t) {
    if (spilled) parti_begin(t);
    uint32_t h = 0;
    while (const uint8_t *row = next_outer(h)) {
      ex->in_row1 = row;
      per_outer(h);
    }
    // The last outer row must not stay visible, since the inner rows emitted next are to read the
    // outer columns as NULL.
    ex->in_row1 = nullptr;
    if (spilled) vf_release_buff(tab.partis[t].out);
    // Every outer row that could match this table has now been seen, so its marks are final. This
    // cannot wait for the other partitions, as the next parti_begin frees the rows.
    if (keep_inner) unmatched += emit_unmatched(frame);
  }
  return unmatched;
}

// The candidates of hash h, in chain order, each made the input-2 row.
#define EJ_FOR_CANDIDATES(e, h)                                                       \
  for (HashRow *e = tab.bucket_num ? ert_chain(tab, h) : nullptr; e; e = hrow_next(e)) \
    if ((uint32_t)hrow_hash(e) == (h) && ((ex->in_row2 = hrow_srow(e)), true))

// Walks the whole table for rows without a mark. Marks are cleared on the way, and the count
// returned covers only rows that passed the filter.
int64_t HashJoinEj::emit_unmatched(char *frame) {
  ExecThd *ex = exec_thd();
  int64_t n = 0;
  ex->in_row1 = nullptr;
  for (uint32_t b = 0; b < tab.bucket_num; ++b)
    for (HashRow *e = tab.buckets[b]; e; e = hrow_next(e)) {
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
      // The continue moves on to the next candidate of the chain, as the macro expands to a for
      // loop.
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
      // Set before the filter is tested: a pair that joins but is filtered out still counts as a
      // match, and its outer row must not come out again with NULL columns.
      matched = true;
      if (ej_filter_passes(filter, frame)) {
        ej_emit_joined(this, frame);
        ++n;
      }
    }
    if (!matched) {
      // The slot may still point at the last candidate that failed the condition.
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
      // Marked before the filter, so an inner row whose pairs are all filtered out is not emitted
      // as unmatched. Outer rows without a match are simply dropped.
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
  // Both sides are tracked: the local flag serves the current outer row, while the mark on the
  // stored row lasts until the table's outer rows are done.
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
  try {
    prepare();
    switch (jtype) {
      case JT_INNER:
      case JT_RIGHT:
        // An empty build side leaves these two forms nothing to emit. build_rows counts spilled
        // rows as well, so a spilled build side is not mistaken for an empty one.
        if (build_rows == 0) {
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
    ert_drop_partis(tab);
    throw;
  }
  // Also reached after an early end, so the receivers still get their end of data.
  end_eject();
}

// Gives back the row table and the last outer row read from a partition, which a finished run
// leaves in outer_buf.
void HashJoinEj::clear(char *frame) {
  DataEj::clear(frame);
  ert_release(tab);
  var_release(&outer_buf);
}
