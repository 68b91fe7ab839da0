// SELECT execution over an operator yielding an array of rows: the exact
// description and row bytes, limit and skip, the "." cancel at a 200-row
// boundary, SELECT without FROM, an error in the scan, and the snapshot
// form with its "#F" marker column (INTO variables: dml_into_test.cpp).
#include <sys/stat.h>

#include <algorithm>

#include "common/test_dir.h"
#include "runtime/path_map.h"
#include "stmt/dml/do_select.h"
#include "stmt/dml/field_descri.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

class DoSelectTest : public DmlTest {};

Rows numbered(int n) {
  Rows r;
  for (int i = 0; i < n; ++i) r.push_back({Val(std::to_string(i))});
  return r;
}

TEST_F(DoSelectTest, DescriptionAndRows_ExactBytes) {
  Rows rows = {{"ab", nullptr}, {"", "xyz"}};
  SelectNode *p = select_plan(array_scan(&rows, 2), 2);
  p->targets[0].flags = TGT_COLUMN | TGT_NOT_NULL;
  p->targets[1].prec = 20 << 16;
  do_select(p, true);
  std::string want = "A" + be32(2) + be32(2) + "C1" + be32(TID_CHAR) + be32(-1) + be32(3) + be32(2) + "C2" +
                     be32(TID_CHAR) + be32(20 << 16) + be32(0);
  // An empty text is a value of length 0, like NULL on the wire.
  want += row_bytes({"ab", nullptr}) + row_bytes({"", "xyz"});
  EXPECT_EQ(wire_.out, want);
  EXPECT_EQ(sess_.row_count, 2);
  EXPECT_TRUE(sess_.found);
}

TEST_F(DoSelectTest, Description_TypeAndPrecisionMapping) {
  struct Case {
    int32_t type, prec, want_type, want_prec;
  } cases[] = {
      {TID_OBJECT, 5, TID_CHAR, 5},
      {TID_VARRAY, -1, TID_CHAR, -1},
      {TID_NTABLE, 0, TID_CHAR, 0},
      {TID_NUM, -1, TID_NUM, NUMERIC_DEFAULT_PREC},
      {TID_NUM, 39 << 16 | 2, TID_NUM, NUMERIC_DEFAULT_PREC},
      {TID_NUM, 38 << 16 | 2, TID_NUM, 38 << 16 | 2},
      {TID_I4, -1, TID_I4, -1},
  };
  for (const Case &c : cases) {
    wire_.out.clear();
    Target t{};
    char name[] = "N";
    t.name = name;
    t.type_id = c.type;
    t.prec = c.prec;
    send_field_descri(&t, 1);
    EXPECT_EQ(wire_.out, "A" + be32(1) + be32(1) + "N" + be32(c.want_type) + be32(c.want_prec) + be32(0))
        << "type " << c.type << " prec " << c.prec;
  }
}

TEST_F(DoSelectTest, SkipThreeLimitTwo_RowsThreeAndFour) {
  Rows rows = numbered(10);
  SelectNode *p = select_plan(array_scan(&rows, 1), 1);
  p->skip = 3;
  p->limit = 2;
  do_select(p, true);
  size_t head = wire_.out.find('R');
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(wire_.out.substr(head), row_bytes({"3"}) + row_bytes({"4"}));
  EXPECT_EQ(sess_.row_count, 2);
}

TEST_F(DoSelectTest, LimitZeroAndEmptyScan_NoRowsNotFound) {
  Rows rows = numbered(5), none;
  for (auto [r, limit] : {std::pair{&rows, 0}, std::pair{&none, -1}}) {
    wire_ = Wire{};
    SelectNode *p = select_plan(array_scan(r, 1), 1);
    p->limit = limit;
    do_select(p, true);
    EXPECT_EQ(wire_.out.find('R'), std::string::npos);
    EXPECT_EQ(wire_.out[0], 'A');
    EXPECT_EQ(sess_.row_count, 0);
    EXPECT_FALSE(sess_.found);
  }
}

// The client's "." is read after the flush at a 200-row boundary: the
// reply stops there and the row count is what was sent.
TEST_F(DoSelectTest, DotCancel_StopsAtNextBoundary) {
  Rows rows = numbered(1000);
  SelectNode *p = select_plan(array_scan(&rows, 1), 1);
  wire_.input = ".";
  wire_.input_after_flush = 2;  // arrives while rows 201-400 stream
  do_select(p, true);
  EXPECT_EQ(sess_.row_count, 400);
  EXPECT_EQ(std::count(wire_.out.begin(), wire_.out.end(), 'R'), 400);
  EXPECT_EQ(wire_.flushes, 2);
  EXPECT_TRUE(wire_.input.empty());
}

TEST_F(DoSelectTest, OtherInput_DoesNotCancel) {
  Rows rows = numbered(450);
  SelectNode *p = select_plan(array_scan(&rows, 1), 1);
  wire_.input = "x";
  wire_.input_after_flush = 1;
  do_select(p, true);
  EXPECT_EQ(sess_.row_count, 450);
}

TEST_F(DoSelectTest, NoFrom_OneRowUnlessLimitZero) {
  SelectNode *p = select_plan(nullptr, 2);
  do_select(p, true);
  size_t head = wire_.out.find('R');
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(wire_.out.substr(head), row_bytes({"v1", "v2"}));
  EXPECT_EQ(sess_.row_count, 1);

  wire_ = Wire{};
  p->limit = 0;
  do_select(p, true);
  EXPECT_EQ(wire_.out.find('R'), std::string::npos);
  EXPECT_EQ(sess_.row_count, 0);
}

TEST_F(DoSelectTest, NoSend_RowsCountedNothingSent) {
  Rows rows = numbered(3);
  do_select(select_plan(array_scan(&rows, 1), 1), false);
  EXPECT_TRUE(wire_.out.empty());
  EXPECT_EQ(sess_.row_count, 3);
}

// An error in the scan stops it, leaves the rows counted so far in the
// session and passes unchanged; the plan runs again afterwards.
TEST_F(DoSelectTest, ScanError_StoppedCountedRaisedAgain) {
  Rows rows = numbered(10);
  ArrayScan *scan = array_scan(&rows, 1);
  scan->fail_at = 4;
  scan->fail_no = 565;
  SelectNode *p = select_plan(scan, 1);
  EXPECT_EQ(raised([&] { do_select(p, true); }), 565);
  EXPECT_EQ(curr_thd->err_no, 565);
  EXPECT_EQ(sess_.row_count, 4);
  EXPECT_EQ(scan->stops, 1);
  scan->fail_at = -1;
  wire_ = Wire{};
  do_select(p, true);
  EXPECT_EQ(sess_.row_count, 10);
}


// A table scan of one column over `rows` whose rows at odd positions are
// deleted row versions.
class DelMarkScan : public TabScan {
 public:
  explicit DelMarkScan(const Rows *rows) : rows_(rows) {
    tag = T_SeqScan;
    target_num = 1;
    state_off = 0;
  }
  void init(char *frame) override { init_state(frame, sizeof(int64_t)); }
  bool begin(char *) override { return false; }  // the snapshot loop asks next() anyway
  bool next(char *frame) override {
    int64_t &pos = *state<int64_t>(frame);
    if (pos >= (int64_t)rows_->size()) return false;
    release_cells(frame);
    const std::string &v = (*rows_)[(size_t)pos++][0].bytes;
    SetData(&scan_cells(this, frame)[0], v.data(), (uint32_t)v.size());
    return true;
  }
  void stop(char *) override {}
  void clean(char *frame) override { free_cells(frame); }
  bool isdel(char *frame) override { return (*state<int64_t>(frame) - 1) % 2 == 1; }

 private:
  const Rows *rows_;
};

// The snapshot description (no type mapping), "+"/"-" per row version,
// skip and limit as in SELECT, no row count, and the "T" trailer: the
// window's bound (none without a synchronisation scan) and the position
// moved on by the rows sent.
TEST_F(DoSelectTest, Snapshot_MarkerColumnAndRows) {
  Rows rows = numbered(5);
  auto *scan = new (plan_) DelMarkScan(&rows);
  SelectNode *p = select_plan(nullptr, 1, TID_OBJECT);
  p->root = scan;
  p->targets[0].value = make_scan_data(plan_, scan, 0, TID_CHAR);
  p->frame_len = ArrayScan::frame_len(1);
  p->snapshot = 1;
  p->skip = 1;
  p->limit = 3;
  do_snapshot_scan(p);
  std::string want = "A" + be32(2) + be32(2) + "#F" + be32(TID_CHAR) + be32(1) + be32(0) + be32(2) + "C1" +
                     be32(TID_OBJECT) + be32(-1) + be32(0);
  for (int i = 1; i <= 3; ++i)
    want += "R" + be32(2) + (i % 2 ? std::string("-\0", 2) : std::string("+\0", 2)) + be32(1) + std::to_string(i);
  want += "T" + std::string(8, '\0') + std::string(7, '\0') + "\x03" + std::string(1, '\0');
  EXPECT_EQ(wire_.out, want);
  EXPECT_EQ(sess_.row_count, -1);
}

// The file form: only a database path the path map knows (42 for any
// other, an OS path as given included); the description and rows in host
// order, no trailer; the file is not truncated first.
TEST_F(DoSelectTest, Snapshot_IntoAFile) {
  TempDir tmp(false);
  mkdir((tmp / "SETUP").c_str(), 0770);
  mkdir((tmp / "bin").c_str(), 0770);
  mkdir((tmp / "out").c_str(), 0770);
  write_file(tmp / "SETUP/mount.ini", "/SNAPT " + (tmp / "out") + "\n");
  load_mount_info((tmp / "bin").c_str());
  Rows rows = numbered(2);
  auto *scan = new (plan_) DelMarkScan(&rows);
  SelectNode *p = select_plan(nullptr, 1, TID_I4);
  p->root = scan;
  p->targets[0].value = make_scan_data(plan_, scan, 0, TID_CHAR);
  p->frame_len = ArrayScan::frame_len(1);
  p->snapshot = 1;
  std::string os_path = tmp / "out/direct.snp";
  for (const std::string &bad : {os_path, std::string("/NOMOUNT/x.snp"), std::string("/SNAPT/../x.snp")}) {
    p->snap_file = const_cast<char *>(bad.c_str());
    EXPECT_EQ(raised([&] { do_snapshot_scan(p); }), ERR_CRE_FILE) << bad;
  }
  char name[] = "/SNAPT/s.snp";
  p->snap_file = name;
  do_snapshot_scan(p);
  EXPECT_EQ(wire_.out, "");
  auto h4 = [](int32_t v) { return std::string((const char *)&v, 4); };
  std::string want = "A" + h4(2) + "#F" + h4(TID_CHAR) + h4(2) + "C1" + h4(TID_I4);
  for (int i = 0; i < 2; ++i)
    want += "R" + h4(2) + (i % 2 ? std::string("-\0", 2) : std::string("+\0", 2)) + h4(1) + std::to_string(i);
  EXPECT_EQ(read_file(tmp / "out/s.snp"), want);
}

}  // namespace
