// Text file tables: records by the separator's shift table, the byte-order
// mark, field conversions, short and long records, and paths kept inside
// the data home.
#include <cstdio>

#include "exec_env.h"
#include "exec/scan/text_scan.h"

namespace {

class TextScanTest : public ExecTest {
 protected:
  TempDir dir_;
  void SetUp() override {
    ExecTest::SetUp();
    exec_reset_planning(&ex_);
  }
  void write(const char *name, const std::string &bytes) {
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // All rows, columns rendered as text ("N" for NULL), "|" between columns.
  std::string scan(const TextTable &t, Eval *filter = nullptr) {
    std::vector<Eval *> tg;
    static EvColDesc cols[8];
    for (int i = 0; i < t.col_num; ++i) {
      cols[i] = {t.cols[i].type_id, t.cols[i].prec, nullptr};
      tg.push_back(make_field_val(plan_, cols, i, 0, 0));
    }
    auto *s = new (plan_) TextScan(plan_, &t, tg.data(), t.col_num, filter, 1, 1);
    char *frame = exec_new_frame(plan_, ex_.frame_len);
    std::string out;
    s->init(frame);
    if (s->begin(frame))
      while (s->next(frame)) {
        for (int i = 0; i < t.col_num; ++i) {
          ZMVar *c = &scan_cells(s, frame)[i];
          if (i) out += "|";
          if (var_is_null(c))
            out += "N";
          else if (t.cols[i].type_id == TID_I4)
            out += std::to_string(var_get<int32_t>(c));
          else if (t.cols[i].type_id == TID_BOOL)
            out += c->data.b[0] ? "T" : "F";
          else
            out += bytes_of(*c);
        }
        out += ";";
      }
    s->stop(frame);
    s->clean(frame);
    return out;
  }
  TextTable table(const char *path, const char *rs, int rsl, const char *cs, int csl, int n,
                  const TextCol *cols) {
    return TextTable{path, rs, rsl, cs, csl, nullptr, nullptr, n, cols, nullptr, 0};
  }
};

TEST_F(TextScanTest, LogFraming_BomAndTrailingPart) {
  const TextCol cols[3] = {{TID_I4, 0}, {TID_CHAR, 32}, {TID_CHAR, 32}};
  std::string rs(LOG_REC_SEP, 3), cs(LOG_COL_SEP, 2);
  write("a.log", "\xEF\xBB\xBF" "1" + cs + "ab   " + cs + "   " + rs +  // BOM, trims
                     "2" + cs + cs + "x" + rs +                         // empty field: NULL
                     "3" + cs + "only" + rs +                           // short: NULL rest
                     "4" + cs + "a" + cs + "b" + cs + "ignored" + rs +  // long: rest ignored
                     "5" + cs + "no separator yet");
  EXPECT_EQ(scan(table("a.log", LOG_REC_SEP, 3, LOG_COL_SEP, 2, 3, cols)), "1|ab| ;2|N|x;3|only|N;4|a|b;");
}

// A separator whose prefix repeats ("aab"): the shift table must resume
// the match instead of missing the record end.
TEST_F(TextScanTest, Separator_PartialMatchResumes) {
  const TextCol cols[1] = {{TID_CHAR, 32}};
  write("b.txt", "xaaaby" "aab" "zaab");
  EXPECT_EQ(scan(table("b.txt", "aab", 3, ",", 1, 1, cols)), "xa;y;z;");
}

// The whole column separator splits, not its first byte alone; a record
// without any is a one-column row and the scan goes on.
TEST_F(TextScanTest, ColumnSeparator_AllBytes) {
  const TextCol cols[2] = {{TID_CHAR, 32}, {TID_CHAR, 32}};
  write("c.txt", "a;b::c\nlonely\nd::e\n");
  EXPECT_EQ(scan(table("c.txt", "\n", 1, "::", 2, 2, cols)), "a;b|c;lonely|N;d|e;");
}

TEST_F(TextScanTest, Str2var_Conversions) {
  struct {
    int32_t type;
    std::string text;
    const char *want;  // rendered by the test, "N" for NULL
  } rows[] = {
      {TID_BOOL, "t", "1"},     {TID_BOOL, "True", "1"}, {TID_BOOL, "yes", "0"},
      {TID_I4, "42x", "42"},    {TID_I4, "x", "0"},      {TID_I4, "", "N"},
      {TID_CHAR, "   ", " "},   {TID_CHAR, "ab  ", "ab"}, {TID_BIN, std::string("ab\0c", 4), "ab"},
      {TID_I8, "9000000000", "9000000000"},
  };
  for (auto &r : rows) {
    ZMVar v{};
    str2var(r.type, 0, r.text.data(), r.text.data() + r.text.size(), nullptr, &v, nullptr);
    std::string got;
    if (var_is_null(&v))
      got = "N";
    else if (r.type == TID_BOOL)
      got = std::to_string(v.data.b[0]);
    else if (r.type == TID_I4)
      got = std::to_string(var_get<int32_t>(&v));
    else if (r.type == TID_I8)
      got = std::to_string(var_get<int64_t>(&v));
    else
      got = bytes_of(v);
    EXPECT_EQ(got, r.want) << r.type << " '" << r.text << "'";
    var_release(&v);
  }
  ZMVar v{};
  const char *big = "99999999999999999999";
  EXPECT_EQ(raised([&] { str2var(TID_I8, 0, big, big + strlen(big), nullptr, &v, nullptr); }), ERR_DATA_LEN);
}

TEST_F(TextScanTest, Paths_StayInHome_MissingRaises) {
  const TextCol cols[1] = {{TID_CHAR, 32}};
  for (const char *p : {"/etc/passwd", "../x.txt", "a/../../x", "missing.txt"}) {
    auto t = table(p, "\n", 1, ",", 1, 1, cols);
    EXPECT_EQ(raised([&] { scan(t); }), 885) << p;
  }
  // A constant false filter never opens the file.
  auto t = table("missing.txt", "\n", 1, ",", 1, 1, cols);
  EXPECT_EQ(raised([&] { EXPECT_EQ(scan(t, c_bool(0)), ""); }), 0);
  EXPECT_STREQ(log_table_path(131), "./ZMLOG/ERROR.LOG");
  EXPECT_EQ(log_table_path(134), nullptr);
}

}  // namespace
