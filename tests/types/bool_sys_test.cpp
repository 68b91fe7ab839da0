// BOOLEAN (truth values, casts, sort, client letters), the NULL type and
// the system-context functions.
#include <algorithm>
#include <vector>

#include "runtime/sys_state.h"
#include "text/charset.h"
#include "types/bool_type.h"
#include "types/null_type.h"
#include "types/sys_ctx.h"
#include "types_env.h"

namespace {

class BoolTest : public TypesTest {};
class SysCtxTest : public TypesTest {};

// Takes a raw byte rather than a bool so that tests can also store BOOL_UNKNOWN or a stray value
// such as 5.
ZMVar truth_cell(uint8_t b) {
  ZMVar c = {};
  var_set_bool(&c, b);
  return c;
}

}  // namespace

TEST_F(BoolTest, TruthValues_WithNullOperands) {
  ZMVar r = {};
  ZMVar t_null[2] = {truth_cell(1), cell_null()};
  // Comparing TRUE with NULL gives a real value, the UNKNOWN byte, and not a null cell. Callers
  // that test only for null would miss it.
  bool_equ_bool(t_null, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  ZMVar text = {};
  bool2str(&r, &text);
  EXPECT_EQ(text_of(&text), "UNKNOW");
  // Points at the second cell of the pair, so the one-operand routine sees the null.
  bool_is_true(t_null + 1, &r);
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  // A stored UNKNOWN byte is not treated like a null operand. It counts as true for bool_is_true,
  // as not false for bool_is_false, and two of them compare equal, each time with a definite 1 or
  // 0.
  ZMVar unknown = truth_cell(BOOL_UNKNOWN);
  bool_is_true(&unknown, &r);
  EXPECT_EQ(r.data.b[0], 1);
  bool_is_false(&unknown, &r);
  EXPECT_EQ(r.data.b[0], 0);
  ZMVar uu[2] = {unknown, unknown};
  bool_equ_bool(uu, &r);
  EXPECT_EQ(r.data.b[0], 1);
  bool_ne_bool(uu, &r);
  EXPECT_EQ(r.data.b[0], 0);
  ZMVar t = truth_cell(1), f = truth_cell(0);
  bool2str(&t, &text);
  EXPECT_EQ(text_of(&text), "TRUE");
  bool2str(&f, &text);
  EXPECT_EQ(text_of(&text), "FALSE");
}

// Text is decided by its first character: 'Tomato' is true just like 't', while a leading blank or
// a 'y' raises. Integers pass only as 0, 1 or -1 in spirit of a truth byte, with -1 stored as
// 0xFF, and a one-byte binary is taken over unchanged, so 05 stays 5.
TEST_F(BoolTest, Casts_IntoBoolean) {
  struct {
    const char *id;
    ConvFunc f;
    ZMVar src;
    int err;
    int want;  // the byte; -2: NULL
  } cases[] = {
      {"'true'", str_to_bool, cell_text("true"), 0, 1},
      {"'Tomato'", str_to_bool, cell_text("Tomato"), 0, 1},
      {"'t'", str_to_bool, cell_text("t"), 0, 1},
      {"'f'", str_to_bool, cell_text("f"), 0, 0},
      {"'yes'", str_to_bool, cell_text("yes"), ERR_DATA_FORMAT, -2},
      {"'1'", str_to_bool, cell_text("1"), ERR_DATA_FORMAT, -2},
      {"' true'", str_to_bool, cell_text(" true"), ERR_DATA_FORMAT, -2},
      {"''", str_to_bool, cell_text(""), 0, -2},
      {"2", i4_to_bool, cell<int32_t>(2), ERR_DATA_FORMAT, -2},
      {"-2", i8_to_bool, cell<int64_t>(-2), ERR_DATA_FORMAT, -2},
      {"-1", i2_to_bool, cell<int16_t>(-1), 0, 0xFF},
      {"0", i1_to_bool, cell<int8_t>(0), 0, 0},
      {"binary 05", bin_to_bool, cell_text("\x05"), 0, 5},
      {"binary 2 bytes", bin_to_bool, cell_text("ab"), ERR_DATA_FORMAT, -2},
      {"null", str_to_bool, cell_null(), 0, -2},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    EXPECT_EQ(raised([&] { c.f(&c.src, -1, &r); }), c.err) << c.id;
    // -2 can mark NULL because a stored byte reads back as 0 to 255. Rows that raise expect NULL
    // too: the cell starts empty and a failed cast must not leave a value in it.
    if (c.want == -2) {
      EXPECT_TRUE(var_is_null(&r)) << c.id;
    } else {
      EXPECT_EQ(var_len(&r), 1u) << c.id;
      EXPECT_EQ(r.data.b[0], c.want) << c.id;
    }
  }
}

TEST_F(BoolTest, SortAndOutput) {
  int8_t t = 1, f = 0, u = -1;
  std::vector<const int8_t *> vals = {&t, nullptr, &f, &u};
  // The length is passed as 1 even for the null pointer, so bool_cmp has to recognise null by the
  // pointer. Values sort as signed bytes, -1 before 0 before 1, with null at the end.
  std::sort(vals.begin(), vals.end(),
            [](const int8_t *a, const int8_t *b) { return bool_cmp(a, 1, b, 1) < 0; });
  EXPECT_EQ(vals[0], &u);
  EXPECT_EQ(vals[1], &f);
  EXPECT_EQ(vals[2], &t);
  EXPECT_EQ(vals[3], nullptr);
  struct {
    ZMVar v;
    std::string want;
  } cases[] = {{truth_cell(1), wire("T")}, {truth_cell(0), wire("F")}, {truth_cell(5), wire("U")},
               {cell_null(), std::string(4, '\0')}};
  // Bytes 1 and 0 go out as T and F, and the 5 goes out as U. Null is a bare zero length with no
  // letter.
  for (auto &c : cases) {
    FakeSession s;
    bool_output(&c.v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want);
  }
}

TEST_F(BoolTest, NullType_AllEqual) {
  int a = 1, b = 2;
  // The operands 1 and 2 differ on purpose: the compare must not look at the bytes.
  EXPECT_EQ(null_cmp(&a, 4, &b, 4), 0);
  EXPECT_EQ(SysTypeNull->output_func, nullptr);
  EXPECT_EQ(SysTypeNull->fixed_len, 0);
}

TEST_F(SysCtxTest, Clock_DateTimeAndDatetime) {
  ZMVar d = {}, t = {}, dt = {};
  // The clock is read before and after the calls, so the DATETIME can be checked against a range
  // without knowing the moment of the call.
  int64_t before = local_time_us();
  get_curr_datetime(nullptr, &dt);
  get_curr_date(nullptr, &d);
  get_curr_time(nullptr, &t);
  int64_t after = local_time_us();
  EXPECT_EQ(var_len(&dt), 8u);
  EXPECT_GE(var_get<int64_t>(&dt), before);
  EXPECT_LE(var_get<int64_t>(&dt), after);
  EXPECT_EQ(var_len(&d), 4u);
  // A day has 86400000000 microseconds, so the division turns the local time into the day count
  // that a DATE holds.
  EXPECT_EQ(var_get<int32_t>(&d), (int32_t)(after / 86400000000LL));
  int32_t ms = var_get<int32_t>(&t);
  EXPECT_GE(ms, 0);
  // TIME counts milliseconds since midnight, so its largest value is 86399999.
  EXPECT_LT(ms, 86400000);
}

TEST_F(SysCtxTest, ThreadFacts_AndSessionless) {
  // Three different numbers, so a routine that returned the wrong field would show up.
  thd_->db_id = 3;
  thd_->user_id = 2;
  thd_->schema_id = 7;
  ZMVar r = {};
  get_curr_dbid(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 3);
  get_curr_schema_id(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 7);
  get_curr_userid(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 2);
  is_sys_dba(nullptr, &r);
  EXPECT_EQ(r.data.b[0], 1);
  // User 2 was reported as DBA above; user 1 is not.
  thd_->user_id = 1;
  is_sys_dba(nullptr, &r);
  EXPECT_EQ(r.data.b[0], 0);
  get_curr_nodeid(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), my_node_id);
  for (OpFunc f : {get_curr_user, get_sys_user, get_sys_userid, get_curr_ip}) {
    // The 9 makes the cell non-null first, so a routine that left its result untouched would fail.
    // These four yield NULL when the thread has no session.
    var_set_scalar<int32_t>(&r, 9);
    f(nullptr, &r);
    EXPECT_TRUE(var_is_null(&r));
  }
  // The catalog's names: NULL without a current database.
  EXPECT_EQ(raised([&] { get_curr_dbname(nullptr, &r); }), ERR_NO_SUPPORT);
  thd_->db_id = 0;
  get_curr_dbname(nullptr, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(SysCtxTest, SqlcodeSqlerrm_RecordedError) {
  ZMVar r = {};
  get_err_code(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 0);
  get_err_str(nullptr, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Records code and message in the thread, where the routines below find them.
  set_error(ERROR, ERR_DIV_ZERO);
  get_err_code(nullptr, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 19005);
  get_err_str(nullptr, &r);
  EXPECT_EQ(text_of(&r), "除数为0");
  // Code 0 stands for the recorded error, hence the 19005 in its text. Another valid code supplies
  // only the number: 17003 is still joined to the recorded message. Codes out of range, here
  // 100000 and -1, give NULL.
  struct {
    int32_t code;
    const char *want;  // nullptr: NULL
  } cases[] = {{0, "ERR-19005: 除数为0"}, {100000, nullptr}, {-1, nullptr},
               {17003, "ERR-17003: 除数为0"}};
  for (auto &c : cases) {
    ZMVar arg = cell(c.code);
    get_err_str_by_code(&arg, &r);
    if (!c.want) {
      EXPECT_TRUE(var_is_null(&r)) << c.code;
    } else {
      EXPECT_EQ(text_of(&r), c.want) << c.code;
    }
  }
  // A recorded message of at most one byte gives way to the table's text.
  thd_->err_msg[0] = 0;
  ZMVar code = cell<int32_t>(17003);
  get_err_str_by_code(&code, &r);
  EXPECT_EQ(text_of(&r), "ERR-17003: 数据格式错");
  // With the message emptied, this routine gives its fixed text and does not turn to the table as
  // the lookup by code does.
  get_err_str(nullptr, &r);
  EXPECT_EQ(text_of(&r), "System running normally.");
  var_release(&r);
}

TEST_F(SysCtxTest, UserenvAndSysContext) {
  ZMVar r = {};
  // Parameter names match in either case. Being accepted shows as no error, since without a
  // session the value itself is NULL.
  for (const char *ok : {"Sid", "SESSIONID", "lang", "isdba", "pid"}) {
    ZMVar p = cell_text(ok);
    var_set_scalar<int32_t>(&r, 1);
    EXPECT_EQ(raised([&] { get_userenv(&p, &r); }), 0) << ok;
    EXPECT_TRUE(var_is_null(&r)) << ok;  // no session
  }
  ZMVar foo = cell_text("foo"), nul = {};
  // An unknown name is an error, whereas a null name just gives NULL.
  EXPECT_EQ(raised([&] { get_userenv(&foo, &r); }), 1223);
  get_userenv(&nul, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar sc[2] = {cell_text("USERENV"), cell_text("lang")};
  sys_context(sc, &r);
  EXPECT_TRUE(var_is_null(&r));
  // The lower-case namespace still reaches the USERENV parameters: the bad name raises the same
  // 1223 as get_userenv.
  ZMVar bad[2] = {cell_text("userenv"), cell_text("nope")};
  EXPECT_EQ(raised([&] { sys_context(bad, &r); }), 1223);
  // A different namespace gives NULL without an error, even with a null parameter.
  ZMVar other[2] = {cell_text("MY_CTX"), cell_null()};
  sys_context(other, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar none[2] = {cell_null(), cell_text("lang")};
  sys_context(none, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(SysCtxTest, Sqlerrm_InSessionCharacterSet) {
  thd_->db_cs = &zm_charset_gbk_chinese_ci;
  set_error(ERROR, ERR_DIV_ZERO);
  ZMVar r = {};
  get_err_str(nullptr, &r);
  // The literal is split before the 0 because a hex escape takes in every hex digit after it:
  // "\xaa0" would be read as one escape too large for a char. The six bytes are the three
  // characters of the message at two bytes each.
  EXPECT_EQ(text_of(&r), "\xb3\xfd\xca\xfd\xce\xaa" "0");
  ZMVar zero = cell<int32_t>(0);
  get_err_str_by_code(&zero, &r);
  EXPECT_EQ(text_of(&r), "ERR-19005: \xb3\xfd\xca\xfd\xce\xaa" "0");
  var_release(&r);
}
