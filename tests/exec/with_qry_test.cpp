// WITH queries: materialised once, read by independent readers with their
// own positions and filters, the same rows in the same order after a
// spill, no rows, rescans.
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "grp_spill_env.h"

namespace {

class WithQryTest : public GrpSpillTest {
 protected:
  // A WITH query over `rows` (INTEGER, CHAR) and two readers of it, the
  // second filtered on column 0 > 2 when `filtered`.
  void build(const std::vector<std::vector<std::string>> &rows, bool filtered) {
    ch_ = child_of(rows, {TID_I4, TID_CHAR});
    wq_ = new (plan_) WithQry(plan_, 2, evals({col(ch_, 0, TID_I4), col(ch_, 1, TID_CHAR)}), ch_, 5);
    auto ref_cols = [&] {
      return evals({make_row_img_col(plan_, 0, 0, TID_I4), make_row_img_col(plan_, 0, 1, TID_CHAR)});
    };
    r1_ = new (plan_) WithRef(plan_, 2, ref_cols(), wq_, nullptr, 6, 1);
    Eval *flt = filtered ? oper(">", make_row_img_col(plan_, 0, 0, TID_I4), c_i4(2), SysTypeI4,
                                SysTypeI4)
                         : nullptr;
    r2_ = new (plan_) WithRef(plan_, 2, ref_cols(), wq_, flt, 7, 2);
  }
  static std::vector<std::vector<std::string>> numbered(int n, size_t width) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i) rows.push_back({grp_img(i), std::string(width, char('a' + i % 26))});
    return rows;
  }
  std::string cell_text(int, const ZMVar &v) {
    return var_len(&v) == 4 ? std::to_string(var_get<int32_t>(&v))
                            : std::string(var_ptr(&v), std::min<uint32_t>(var_len(&v), 3));
  }
  std::vector<std::string> read(WithRef *r, char *f, bool run_init = true) {
    return rows_of(r, f, [&](int i, const ZMVar &v) { return cell_text(i, v); }, run_init);
  }
  GrpListScan *ch_ = nullptr;
  WithQry *wq_ = nullptr;
  WithRef *r1_ = nullptr, *r2_ = nullptr;
};

TEST_F(WithQryTest, TwoReaders_OneRun_FilterKeepsOrder) {
  build(numbered(5, 2), true);
  char *f = frame();
  r1_->init(f);
  r2_->init(f);
  ASSERT_TRUE(r1_->begin(f));
  ASSERT_TRUE(r2_->begin(f));
  // Interleaved: each reader has its own position.
  std::vector<std::string> a, b;
  while (r1_->next(f)) {
    a.push_back(cell_text(0, scan_cells(r1_, f)[0]));
    if (r2_->next(f)) b.push_back(cell_text(0, scan_cells(r2_, f)[0]));
  }
  EXPECT_EQ(a, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(b, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(ch_->state<GrpListScan::State>(f)->begins, 1);
  // A second begin reads all rows again from the first.
  EXPECT_EQ(read(r1_, f, false).size(), 5u);
  EXPECT_EQ(ch_->state<GrpListScan::State>(f)->begins, 1);
  EXPECT_FALSE(wq_->spilled(f));
  r1_->clean(f);
  r2_->clean(f);
  wq_->clean(f);
}

TEST_F(WithQryTest, NoRows_BeginFalse) {
  build({}, false);
  char *f = frame();
  r1_->init(f);
  EXPECT_FALSE(r1_->begin(f));
  EXPECT_FALSE(r1_->next(f));
  r1_->clean(f);
  wq_->clean(f);
}

TEST_F(WithQryTest, PastMaxHashMem_SameRowsSameOrder) {
  // 600 rows of about 4 KiB: 2.4 MiB against a 1 MiB limit.
  auto rows = numbered(600, 4000);
  std::vector<std::string> in_memory, spilled;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    build(rows, true);
    char *f = frame();
    auto all = read(r1_, f);
    auto some = read(r2_, f);
    EXPECT_EQ(wq_->spilled(f), mb == 1);
    EXPECT_EQ(wq_->row_count(f), 600);
    all.insert(all.end(), some.begin(), some.end());
    (mb == 32 ? in_memory : spilled) = all;
    r1_->clean(f);
    r2_->clean(f);
    wq_->clean(f);
  }
  EXPECT_EQ(in_memory.size(), 600u + 597u);  // all rows, then those past 2
  EXPECT_EQ(spilled, in_memory);
}

}  // namespace
