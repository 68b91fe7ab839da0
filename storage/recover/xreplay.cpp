// The replay routines of the storage base's redo kinds and of the log's
// begin and end records, registered with the dispatcher (log/xdispatch.h)
// by init_redo_replay at start-up, before any roll-forward: recovery sits
// above every part whose records it replays, the dispatcher's table below
// them. See xrepair.h.
#include "storage/btree/btlet_redo.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/space/chunk_bmp.h"
#include "storage/store/store.h"

void init_redo_replay() {
  set_redo_handler(0, redo_init_bmp_blk);
  set_redo_handler(1, redo_alloc_chunk);
  set_redo_handler(2, redo_free_chunk);
  set_redo_handler(3, redo_append_chunk);
  set_redo_handler(4, redo_append_space);
  set_redo_handler(11, [](const uint8_t *r) { return redo_cre_store(r) != 0; });
  set_redo_handler(12, [](const uint8_t *r) { return redo_zero_store(r) != 0; });
  set_redo_handler(13, [](const uint8_t *r) { return redo_store_info1(r) != 0; });
  set_redo_handler(14, [](const uint8_t *r) { return redo_store_info2(r) != 0; });
  set_redo_handler(15, [](const uint8_t *r) { return redo_store_info3(r) != 0; });
  set_redo_handler(16, [](const uint8_t *r) { return redo_store_lsn(r) != 0; });
  set_redo_handler(18, [](const uint8_t *r) { return redo_copy_blk(r) != 0; });
  set_redo_handler(83, [](const uint8_t *r) { return redo_encry_blk(r) != 0; });
  // Overflow pieces and blocks.
  set_redo_handler(23, [](const uint8_t *r) { return redo_insert_ov(r) != 0; });
  set_redo_handler(27, [](const uint8_t *r) { return redo_replace_ov(r) != 0; });
  set_redo_handler(30, [](const uint8_t *r) { return redo_init_ov_store(r) != 0; });
  set_redo_handler(31, [](const uint8_t *r) { return redo_append_ov(r) != 0; });
  set_redo_handler(32, [](const uint8_t *r) { return redo_del_ov(r) != 0; });
  set_redo_handler(33, [](const uint8_t *r) { return redo_free_ov_blk(r) != 0; });
  // Heap rows and blocks: 0 when the record's store does not exist.
  set_redo_handler(19, [](const uint8_t *r) { return redo_new_heap_blk(r) != 0; });
  set_redo_handler(20, [](const uint8_t *r) { return redo_blk_link0(r) != 0; });
  set_redo_handler(21, [](const uint8_t *r) { return redo_blk_link(r) != 0; });
  set_redo_handler(22, [](const uint8_t *r) { return redo_insert(r) != 0; });
  set_redo_handler(24, [](const uint8_t *r) { return redo_replace_tup(r) != 0; });
  set_redo_handler(25, [](const uint8_t *r) { return redo_part_update(r) != 0; });
  set_redo_handler(26, [](const uint8_t *r) { return redo_heap_mkdel(r) != 0; });
  set_redo_handler(28, [](const uint8_t *r) { return redo_heap_undel(r) != 0; });
  set_redo_handler(29, [](const uint8_t *r) { return redo_set_seq_val(r) != 0; });
  set_redo_handler(78, [](const uint8_t *r) { return redo_vacuum_blk(r) != 0; });
  // B-tree pieces: 0 only when the store's batch does not exist.
  set_redo_handler(XK_BT_INIT, [](const uint8_t *r) { return redo_btlet_init(r) != 0; });
  set_redo_handler(XK_BT_ROOT, [](const uint8_t *r) { return redo_btlet_root(r) != 0; });
  set_redo_handler(XK_BT_INSERT, [](const uint8_t *r) { return redo_btlet_insert(r) != 0; });
  set_redo_handler(XK_BT_SPLIT1, [](const uint8_t *r) { return redo_btlet_split1(r) != 0; });
  set_redo_handler(XK_BT_SPLIT2, [](const uint8_t *r) { return redo_btlet_split2(r) != 0; });
  set_redo_handler(XK_BT_DEL, [](const uint8_t *r) { return redo_btlet_del(r) != 0; });
  set_redo_handler(XK_BEGIN_TRANS, redo_begin_trans);
  set_redo_handler(XK_END_TRANS, redo_end_trans);
}
