// The B-tree range scan stages (see bt_scan_ej.h).
#include "exec/stages/bt_scan_ej.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uidx_scan.h"
#include "exec/stages/ej_int.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

namespace {

constexpr int kBsTabGone = 1126;
constexpr int kBsIdxGone = 1127;
constexpr int kBsBadRequest = 570;

}  // namespace

// --- BtRowposEj ------------------------------------------------------------------

BtRowposEj::BtRowposEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                       uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                       int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, int ikey_num_,
                       int range_num_, Key *lows_, Key *highs_, Eval *idx_filter_, int store_num_,
                       const uint32_t *stores_)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, EJ_BT_ROWPOS),
      ikey_num(ikey_num_),
      range_num(range_num_ < 1 ? 1 : range_num_),
      lows(lows_),
      highs(highs_),
      idx_filter(idx_filter_),
      store_num(store_num_ > 0 ? store_num_ : 0) {
  // Positions are routed among the destinations: none is no request a
  // sound sender writes.
  if (out_pipes == 0) zm_raise(ERROR, kBsBadRequest);
  // The list is copied because the caller's array may be gone by the time execute runs: both
  // creation paths pass a local vector.
  if (store_num > 0) {
    stores = (uint32_t *)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)store_num));
    memcpy(stores, stores_, sizeof(uint32_t) * (size_t)store_num);
  }
}

// Bits 32 and up are taken as the store and bits 16 to 31 as the block; the low 16 bits play no
// part, so positions of one block go to the same destination. With pos 0x0000000500030007 and n =
// 4: block 3, store 5, 5 * 37 = 185, 3 ^ 185 = 186, 186 % 4 = 2. n must not be 0, which the
// constructor ensures by refusing a stage without output pipes.
int BtRowposEj::route(int64_t pos, int n) {
  // The shift is signed, so a set top bit is spread: low half 0x80000000 gives 0xFFFF8000, not
  // 0x00008000. An unsigned shift could choose another destination.
  uint32_t blk = (uint32_t)((int32_t)(uint32_t)pos >> 16);
  uint32_t sto = (uint32_t)((uint64_t)pos >> 32);
  return (int)((blk ^ sto * 37u) % (uint32_t)n);
}

void BtRowposEj::execute(char *frame) {
  IdxFilterArg arg{idx_filter, frame};
  BtFilter flt{bt_idx_row_passes, &arg};
  // No bound array at all (a request of no ranges) searches nothing.
  int ranges = lows && highs ? range_num : 0;
  for (int32_t i = 0; i < store_num; ++i) {
    Store *sto = get_store(stores[i]);
    // A store number that yields no store is skipped without an error.
    if (!sto) continue;
    for (int32_t r = 0; r < ranges; ++r) {
      // Fresh for each store and range, and nothing is compared across ranges: a position that two
      // ranges both match is sent twice.
      XVector1K found;
      btlet_get_rowposs(sto, &lows[r], &highs[r], ikey_num, idx_filter ? &flt : nullptr, found);
      for (int64_t k = 0; k < found.size(); ++k) {
        int64_t pos = found[k];
        eject_data(route(pos, out_pipes), &pos, 8);
        ++sent;
      }
    }
  }
  end_eject();
  debug_sent("execute", sent);
}

// --- BtreeScanEj -------------------------------------------------------------------

BtreeScanEj::BtreeScanEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                         uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                         int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, Eval *row_filter_,
                         int db_id_, int table_id_, int index_id_, int src_num)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, EJ_BTREE_SCAN),
      row_filter(row_filter_),
      db_id(db_id_),
      table_id(table_id_),
      index_id(index_id_) {
  table = open_table(db_id, table_id, LOCK_NONE);
  if (!table) zm_raise(ERROR, kBsTabGone);
  for (int32_t i = 0; i < table->idx_num; ++i)
    if (table->indexes[i] && table->indexes[i]->index_id == index_id) index = table->indexes[i];
  if (!index) zm_raise(ERROR, kBsIdxGone);
  // Rows copied out before each next: no block is held while a row waits
  // for credit.
  unit = new (curr_mem()) UIdxScan(outs, out_num, filter, false, false);
  int32_t senders[1] = {src_num};
  make_inputs(1, senders);
}

void BtreeScanEj::execute(char *frame) {
  RowPosTab g;
  // Frees the gathered positions if a raise leaves execute while g still holds them.
  struct FreeG {
    RowPosTab &g;
    ~FreeG() { g.release(); }
  } free_g{g};
  int64_t pos = 0;
  while (get_data(1, pos)) g.push_back(pos);
  if (g.size() > 0) {
    lpos = GPos2LPos(g, 1, true, true, true, 0);
    // Converted in place: the pages are lpos's now, freed by clear.
    g = RowPosTab{};
    unit->init(frame);
    // Set once init has returned, so clear stops and cleans the unit only if it was started; with
    // no positions it stays unset.
    unit_live = 1;
    EjInRows back;
    for (int64_t first = 0; first < lpos.size();) {
      // Takes the longest run of neighbours on one node, last included: nodes 3, 3, 3, 5 give the
      // groups 0..2 and 3..3.
      int64_t last = first;
      while (last + 1 < lpos.size() && lpos[last + 1].node() == lpos[first].node()) ++last;
      unit->set_group(frame, lpos, (int32_t)first, (int32_t)last);
      if (unit->begin(frame)) {
        while (unit->next(frame)) {
          ZMVar *cells = scan_cells(unit, frame);
          const uint8_t *img = (const uint8_t *)make_srow(cells, out_num, &row_cell);
          // The row filter works on the row just built, so back is set before ej_filter_passes
          // runs. fetched counts rows ahead of that filter, not the rows sent.
          back.set(img);
          ++fetched;
          if (ej_filter_passes(row_filter, frame)) eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
        }
      }
      unit->stop(frame);
      first = last + 1;
    }
  }
  end_eject();
  debug_sent("execute", fetched);
}

void BtreeScanEj::clear(char *frame) {
  // unit_live is lowered first, so a second clear does not enter here again, even if stop raises.
  // After a full execute the last group has already been stopped, so the unit's stop has to bear a
  // repeated call.
  if (unit_live) {
    unit_live = 0;
    unit->stop(frame);
    unit->clean(frame);
  }
  lpos.release();
  DataEj::clear(frame);
}
