// The nested-loop join stage (see nest_join_ej.h).
#include "exec/stages/nest_join_ej.h"

#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/ops/join_kind.h"
#include "exec/stages/join_ej_int.h"
#include "exec/vfile.h"
#include "runtime/log.h"

// Joins two row inputs by keeping input 2 in a temporary file and replaying that file for each row
// of input 1. The constructor opens the inputs, and execute drains input 2 before it asks for an
// outer row. The pair under test reaches the condition, filter and output expressions through the
// thread's in_row1 and in_row2, so these must be set before an expression runs. In a full join the
// outer loop also fills the bitmap that the closing pass over the file reads.
NestJoinEj::NestJoinEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                       uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                       int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, Eval *cond_,
                       int32_t jtype_, int32_t inner_src, int32_t outer_src)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, EJ_NESTJOIN),
      jtype(jtype_) {
  join_cond = cond_;
  int32_t senders[2] = {outer_src, inner_src};
  make_inputs(inner_src ? 2 : 1, senders);
}

namespace {

// Owns the file, the read cell and the bitmap, so an error raised by an expression or a row fetch
// still frees all three.
struct NjFileRun {
  VFile *f;
  ZMVar cell{};
  uint8_t *bits = nullptr;
  ~NjFileRun() {
    var_release(&cell);
    if (bits) mc_free(mc_owner(bits), bits);
    delete_vfile(f);
  }
};

}  // namespace

void NestJoinEj::execute(char *frame) {
  if (jtype < JT_INNER || jtype > JT_FULL) {
    early_end.store(1, std::memory_order_relaxed);
    end_eject();
    return;
  }
  ExecThd *ex = exec_thd();
  EjInRows back;
  int64_t sent = 0;
  auto emit = [&] {
    ej_emit_joined(this, frame);
    ++sent;
  };
  {
    NjFileRun run{create_vfile(true)};
    int64_t inner = 0;
    if (in_num >= 2)
      while (const uint8_t *row = get_srow(2)) {
        vf_write_srow1(run.f, (const SRow *)row);
        ++inner;
      }
    vf_release_buff(run.f);
    // One bit per stored row; the extra byte keeps the size above zero, so 0 rows take 1 byte and
    // 10 rows take 2.
    if (jtype == JT_FULL) run.bits = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)(inner / 8 + 1));
    for (;;) {
      // The file's unit is let go while this thread may wait for rows.
      vf_release_buff(run.f);
      const uint8_t *outer = get_srow(1);
      if (!outer) break;
      ex->in_row1 = outer;
      bool matched = false;
      if (inner > 0) {
        vf_seek(run.f, 0, 0);
        for (int64_t i = 0; vf_read_row1(run.f, &run.cell); ++i) {
          ex->in_row2 = (const uint8_t *)var_ptr(&run.cell);
          if (join_cond && !ej_cond_true(join_cond, frame)) continue;
          if (jtype == JT_INNER) {
            emit();
            continue;
          }
          // Set before the filter is tested: a pair the filter rejects still counts as a match, so
          // neither row returns padded. Row 10 sets bit 2 of byte 1.
          matched = true;
          if (run.bits) run.bits[i / 8] |= (uint8_t)(1u << (i % 8));
          if (ej_filter_passes(filter, frame)) emit();
        }
      }
      if (jtype != JT_INNER && !matched) {
        ex->in_row2 = nullptr;
        if (ej_filter_passes(filter, frame)) emit();
      }
    }
    if (run.bits) {
      ex->in_row1 = nullptr;
      vf_seek(run.f, 0, 0);
      for (int64_t i = 0; vf_read_row1(run.f, &run.cell); ++i) {
        if (run.bits[i / 8] & (1u << (i % 8))) continue;
        ex->in_row2 = (const uint8_t *)var_ptr(&run.cell);
        if (ej_filter_passes(filter, frame)) emit();
      }
    }
    debug_sent("execute", sent);
  }
  end_eject();
}

void NestJoinEj::clear(char *frame) { DataEj::clear(frame); }
