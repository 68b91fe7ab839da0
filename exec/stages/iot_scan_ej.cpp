// The index-organised table stages (see iot_scan_ej.h).
#include "exec/stages/iot_scan_ej.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "exec/scan/iot_scan.h"
#include "exec/stages/ej_int.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

// Scans the stores of an index-organised table and sends each row that qualifies to the stage's
// destinations. Both stages differ only in their execute, which calls walk once per store and
// range or once per store, and then ends the sending. The walks share one scan unit, set up by the
// first that finds its store and released by clear.
IotScanEj::IotScanEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                     uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_, int key_num_,
                     Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, uint32_t kind, int pkey_num,
                     int store_num_, const uint32_t *stores_)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, kind),
      store_num(store_num_ > 0 ? store_num_ : 0) {
  if (store_num > 0) {
    stores = (uint32_t *)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)store_num));
    memcpy(stores, stores_, sizeof(uint32_t) * (size_t)store_num);
  }
  unit = new (curr_mem()) UIotScan(outs, out_num, filter, false);
  unit->key_num = (int16_t)pkey_num;
}

// Runs the unit over one store and sends each row as an image. A missing store returns before the
// unit is touched, so a stage that finds none of its stores never initialises it.
void IotScanEj::walk(char *frame, int i, const Key *low, const Key *high) {
  Store *sto = get_store(stores[i]);
  if (!sto) return;
  if (!unit_live) {
    unit->init(frame);
    unit_live = 1;
  }
  // The unit's state is pointed at the store and bounds afresh on each walk, and this must precede
  // begin.
  UIotScan::State *u = unit->st(frame);
  u->node = (uint16_t)my_node_id;
  u->store_no = stores[i];
  u->gsto_no = sto->gsto_no;
  u->low = low;
  u->high = high;
  EjInRows back;
  if (unit->begin(frame)) {
    while (unit->next(frame)) {
      const uint8_t *img = (const uint8_t *)make_srow(scan_cells(unit, frame), out_num, &row_cell);
      back.set(img);
      // The length of the image is only the part of row_cell.len under the mask.
      eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
      ++sent;
    }
  }
  unit->stop(frame);
}

// The flag is reset before the unit is released, so a repeated call does not clean it twice; a
// stage that never walked skips the unit.
void IotScanEj::clear(char *frame) {
  if (unit_live) {
    unit_live = 0;
    unit->stop(frame);
    unit->clean(frame);
  }
  DataEj::clear(frame);
}

IotIScanEj::IotIScanEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                       uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                       int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, int pkey_num,
                       int range_num_, Key *lows_, Key *highs_, int store_num_, const uint32_t *stores_)
    : IotScanEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
                keys_, out_num_, outs_, filter_, EJ_IOT_ISCAN, pkey_num, store_num_, stores_),
      range_num(lows_ && highs_ && range_num_ > 0 ? range_num_ : 0),
      lows(lows_),
      highs(highs_) {}

void IotIScanEj::execute(char *frame) {
  exec_thd()->cur_rec = nullptr;
  // Two stores and three ranges make six walks, grouped by store. The ranges must not overlap if a
  // row is to be sent once, as nothing here removes repeats.
  for (int32_t i = 0; i < store_num; ++i)
    for (int32_t r = 0; r < range_num; ++r) walk(frame, i, &lows[r], &highs[r]);
  // Runs even when there was no store, range or row, so the end of the sending is still signalled.
  end_eject();
  debug_sent("execute", sent);
}

IotSScanEj::IotSScanEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                       uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                       int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, int pkey_num,
                       int store_num_, const uint32_t *stores_)
    : IotScanEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
                keys_, out_num_, outs_, filter_, EJ_IOT_SSCAN, pkey_num, store_num_, stores_) {}

void IotSScanEj::execute(char *frame) {
  exec_thd()->cur_rec = nullptr;
  for (int32_t i = 0; i < store_num; ++i) walk(frame, i, nullptr, nullptr);
  end_eject();
  debug_sent("execute", sent);
}
