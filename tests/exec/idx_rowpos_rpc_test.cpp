// Row positions of bitmap, R-tree and full-text pieces over pipes 15-17,
// served by this node: the same positions as the local routine, in its
// order; 0 rectangles and an empty text; a key of more values than the
// key column count (570); a store not here (847 at level 7); the pipe
// ends released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/scan/idx_rowpos_rpc.h"
#include "storage/bmp/bmp.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/rtree/rtree.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "text/charset.h"

using namespace heap_scan_test;

namespace {

std::vector<int64_t> irp_vec(const XVector1K &v) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

// A bound-only key of one column: below (-1) or above (1) every value.
struct IrpBound {
  KeyEntry e[2]{};
  Key k{1, e};
  IrpBound(int bound, int count = 1) {
    for (KeyEntry &x : e) {
      x.type_id = 0;
      x.bound = bound;
    }
    k.count = count;
  }
};

void irp_register() {
  set_rpc_code_fn(RPC_GET_BMP_ROWPOSS, scan_rpc_env::on_worker<_rpc_get_bmp_rowposs>);
  set_rpc_code_fn(RPC_GET_RT_ROWPOSS, scan_rpc_env::on_worker<_rpc_get_rt_rowposs>);
  set_rpc_code_fn(RPC_GET_FT_ROWPOSS, scan_rpc_env::on_worker<_rpc_get_ft_rowposs>);
}

void irp_unregister() {
  for (int c : {RPC_GET_BMP_ROWPOSS, RPC_GET_RT_ROWPOSS, RPC_GET_FT_ROWPOSS}) set_rpc_code_fn(c, nullptr);
}

}  // namespace

TEST(IdxRowposRpc, PositionsAsTheLocalRoutines) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  irp_register();
  struct Unreg {
    ~Unreg() { irp_unregister(); }
  } unreg;
  static bool cs = (init_charsets(), true);
  (void)cs;
  uint16_t me = (uint16_t)my_node_id;

  // Bitmap: keys k0..k4 over 200 positions.
  Store *bmp = env.heap.new_store(STO_MAJOR, 7001);
  uint8_t *d = get_bmplet_info(me, bmp->store_no, 1);
  mc_free(mc_owner(d), d);
  const uint8_t types[1] = {0};
  for (int i = 0; i < 200; ++i) {
    std::string key = "k" + std::to_string(i % 5);
    int len = BMP_LROW_HEAD + 2 + (int)key.size();
    std::vector<uint8_t> r((size_t)len, 0);
    bmp_set_row_pos(r.data(), (int64_t)7001 << 32 | (uint32_t)(i + 1));
    bmp_wr16(r.data(), 16, len);
    bmp_wr16(r.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(r.data() + BMP_LROW_HEAD + 2, key.data(), key.size());
    ASSERT_EQ(bmplet_insert(bmp, r.data(), types, 1), 0);
  }
  IrpBound lo(-1), hi(1);
  XVector1K local, remote;
  bmplet_get_rowposs(bmp, &lo.k, &hi.k, 1, &local);
  ASSERT_EQ(local.size(), 200);
  rpc_get_bmp_rowposs(me, bmp->store_no, &lo.k, &hi.k, 1, remote);
  EXPECT_EQ(irp_vec(remote), irp_vec(local));
  IrpBound wide(-1, 2);
  XVector1K none;
  EXPECT_EQ(CALL_ERR(rpc_get_bmp_rowposs(me, bmp->store_no, &wide.k, &hi.k, 1, none)), CallErr(3, 570))
      << "more key values than columns";
  EXPECT_EQ(CALL_ERR(rpc_get_bmp_rowposs(me, 0x7FFFF0, &lo.k, &hi.k, 1, none)), CallErr(7, 847));

  // R-tree: 100 unit boxes on the diagonal.
  Store *rt = env.heap.new_store(STO_MAJOR, 7002);
  rt->root_blk_no = -1;
  rt->hot_blk_no = -1;
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(rtlet_insert(rt, {{(double)i, (double)i, i + 1.0, i + 1.0}, (int64_t)7002 << 32 | (uint32_t)i}), 0);
  Rect q[2] = {{10.5, 10.5, 12.5, 12.5}, {50.5, 50.5, 50.6, 50.6}};
  XVector1K rl, rr, r0;
  rtlet_get_rowposs(rt, 2, q, &rl);
  ASSERT_GE(rl.size(), 3);
  rpc_get_rt_rowposs(me, rt->store_no, 2, q, rr);
  EXPECT_EQ(irp_vec(rr), irp_vec(rl));
  rpc_get_rt_rowposs(me, rt->store_no, 0, nullptr, r0);
  EXPECT_EQ(r0.size(), 0) << "no rectangle searches nothing";
  EXPECT_EQ(CALL_ERR(rpc_get_rt_rowposs(me, 0x7FFFF0, 2, q, none)), CallErr(7, 847));

  // Full text: words over 50 positions.
  Store *ft = env.heap.new_store(STO_MAJOR, 7003);
  d = get_ftlet_info(me, ft->store_no);
  mc_free(mc_owner(d), d);
  for (int i = 1; i <= 50; ++i) {
    std::string w = i % 2 ? "APPLE" : "APRICOT";
    Word wd{};
    wd.text = (const uint8_t *)w.data();
    wd.len = (uint16_t)w.size();
    wd.count = 1;
    ASSERT_EQ(ftlet_insert_item(ft, &wd, i), 0);
  }
  for (std::string text : {"AP", "APR", "", "ZZ"}) {
    std::vector<int64_t> fl, fr;
    ftlet_get_rowposs(ft, (const uint8_t *)text.c_str(), (int)text.size(), fl);
    rpc_get_ft_rowposs(me, ft->store_no, text.c_str(), (int)text.size(), fr);
    EXPECT_EQ(fr, fl) << "'" << text << "'";
  }
  std::vector<int64_t> fn;
  EXPECT_EQ(CALL_ERR(rpc_get_ft_rowposs(me, 0x7FFFF0, "A", 1, fn)), CallErr(7, 847));
  EXPECT_EQ(rpc.ends_left(), 0);
}
