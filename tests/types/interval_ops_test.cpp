// The nine 32-bit INTERVAL types in expressions: arithmetic (overflow
// raises 380 rather than wrapping), division by zero, compares and
// BETWEEN, EXTRACT, MIN/MAX/SUM/AVG with merges, client output, DATE plus
// an interval, and the registry records that reach these routines.
#include <climits>
#include <string>

#include "types/date_type.h"
#include "types/dt_core.h"
#include "types/int_type.h"
#include "types/registry.h"
#include "types/tl_type.h"
#include "types_env.h"

namespace {




}  // namespace

// Runs the 32-bit interval routines on cells that hold a signed count in the type's smallest unit,
// such as minutes for HOUR TO MINUTE or months for YEAR TO MONTH. The early tests call the
// routines by name; the last one checks that lookups by operator, method, aggregate and type lead
// to those same functions. Aggregate tests drive zero-filled state blocks through step, merge,
// final and result in that order. After an expected error the tests call clear_error before
// running more routines.
class IntervalOpsTest : public TypesTest {};

// Fractional results are cut toward zero: 5 * 2.5 is 12.5 and gives 12, and -12.5 gives -12. A
// zero divisor raises 5. INT_MIN / -1 would be 2147483648, one past the largest count, so it
// raises 380, as does a NaN factor.
TEST_F(IntervalOpsTest, Arithmetic_ResultsAndErrors) {
  using Op = void (*)(ZMVar *, ZMVar *);
  struct {
    const char *name;
    Op op;
    // The second cell's type follows the routine: a count or INTEGER for most rows, a DOUBLE for
    // the _double ones.
    ZMVar a, b;
    int32_t out;
    int err;
  } cases[] = {
      {"add", tld_add, i4(5), i4(-7), -2, 0},
      {"sub", tlhm_sub, i4(65), i4(5), 60, 0},
      {"mul_int", tlym_mul_int, i4(10), i4(-3), -30, 0},
      {"mul_double", tld_mul_double, i4(5), cell<double>(2.5), 12, 0},
      {"mul_double-", tld_mul_double, i4(5), cell<double>(-2.5), -12, 0},
      {"y2m*1.5", tlym_mul_double, i4(10), cell<double>(1.5), 15, 0},
      {"div_int", tld_div_int, i4(7), i4(2), 3, 0},
      {"div_int-", tld_div_int, i4(-7), i4(2), -3, 0},
      {"div_double", tlmi_div_double, i4(7), cell<double>(2.0), 3, 0},
      {"div_same", tld_div_tld, i4(7), i4(2), 3, 0},
      {"div0", tld_div_int, i4(7), i4(0), 0, 5},
      {"div0.0", tld_div_double, i4(7), cell<double>(0.0), 0, 5},
      {"div_same0", tldm_div_tldm, i4(7), i4(0), 0, 5},
      // overflow: the range error, never a wrapped count
      {"add_ovf", tlmi_add, i4(INT_MAX), i4(1), 0, 380},
      {"sub_ovf", tlh_sub, i4(INT_MIN), i4(1), 0, 380},
      {"mul_ovf", tly_mul_int, i4(100000), i4(100000), 0, 380},
      {"mul_double_ovf", tld_mul_double, i4(INT_MAX), cell<double>(2.0), 0, 380},
      {"mul_nan", tld_mul_double, i4(1), cell<double>(__builtin_nan("")), 0, 380},
      {"div_ovf", tlmon_div_int, i4(INT_MIN), i4(-1), 0, 380},
      {"div_same_ovf", tlmon_div_tlmon, i4(INT_MIN), i4(-1), 0, 380},
      {"div_double_ovf", tld_div_double, i4(INT_MAX), cell<double>(0.5), 0, 380},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {c.a, c.b}, r = {};
    int err = raised([&] { c.op(args, &r); });
    EXPECT_EQ(err, c.err) << c.name;
    // After an error r was never filled, so it is read only for rows that expect success.
    if (!c.err) {
      EXPECT_EQ(var_len(&r), 4u) << c.name;
      EXPECT_EQ(tl_get4(&r), c.out) << c.name;
    }
    clear_error();
  }
  // NULL comes before any other test (NULL / 0 is NULL).
  ZMVar args[2] = {cell_null(), i4(0)}, r = i4(1);
  tld_div_int(args, &r);
  EXPECT_TRUE(var_is_null(&r));
  args[0] = i4(1);
  args[1] = cell_null();
  tldh_add(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// truth gives 1, 0 or -1 for unknown. Comparing with NULL yields a non-NULL cell that holds
// unknown, unlike arithmetic, which yields a NULL cell.
TEST_F(IntervalOpsTest, ComparesAndBetween_UnknownOnNull) {
  ZMVar a[2] = {i4(-5), i4(3)}, r = {};
  tlmi_l_cmp(a, &r);
  EXPECT_EQ(truth(r), 1);
  tlmi_ge_cmp(a, &r);
  EXPECT_EQ(truth(r), 0);
  tlmi_ne_cmp(a, &r);
  EXPECT_EQ(truth(r), 1);
  a[1] = cell_null();
  tlmi_e_cmp(a, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(truth(r), -1);

  using Op = void (*)(ZMVar *, ZMVar *);
  // The two digits in the name say whether the lower and the upper bound are included. With the
  // range 5 to 9, between01 rejects 5 and between10 accepts it, while between00 rejects 9.
  struct {
    Op op;
    int32_t v, lo, hi;
    int want;
  } cases[] = {
      {tld_between01, 5, 5, 9, 0}, {tld_between10, 5, 5, 9, 1}, {tld_between00, 9, 5, 9, 0},
      {tld_between11, 9, 5, 9, 1}, {tld_between11, 4, 5, 9, 0}, {tld_between11, -1, -2, 0, 1},
  };
  for (const auto &c : cases) {
    ZMVar b[3] = {i4(c.v), i4(c.lo), i4(c.hi)};
    c.op(b, &r);
    EXPECT_EQ(truth(r), c.want) << c.v << " " << c.lo << " " << c.hi;
  }
  // 5 passes the lower bound 1, so the answer hangs on the NULL upper bound and is unknown.
  ZMVar b[3] = {i4(5), i4(1), cell_null()};
  tldm_between11(b, &r);
  EXPECT_EQ(truth(r), -1);
}

// Every field carries the sign of the count: -1505 minutes is minus 1 day, 1 hour and 5 minutes,
// giving -1, -1 and -5. The type's leading field is not reduced, so 30 months in INTERVAL MONTH
// stays 30, while in YEAR TO MONTH it is 2 years and 6 months.
TEST_F(IntervalOpsTest, Extract_TruncatesTowardZero) {
  using Op = void (*)(ZMVar *, ZMVar *);
  struct {
    const char *name;
    Op op;
    int32_t n, out;
  } cases[] = {
      {"hour d2m", extract_hour_tldm, -1505, -1}, {"minute d2m", extract_minute_tldm, -1505, -5},
      {"day d2m", extract_day_tldm, -1505, -1},   {"hour d2m+", extract_hour_tldm, 4565, 4},
      {"month mon", extract_month_tlmon, 30, 30}, {"month y2m", extract_mon_tlym, 30, 6},
      {"year y2m", extract_year_tlym, -30, -2},   {"year y", extract_year_tly, 7, 7},
      {"day d2h", extract_day_tldh, 49, 2},       {"hour d2h", extract_hour_tldh, -49, -1},
      {"hour h2m", extract_hour_tlhm, -65, -1},   {"minute h2m", extract_minute_tlhm, -65, -5},
      {"day d", extract_day_tld, 3, 3},           {"hour h", extract_hour_tlh, 3, 3},
      {"minute mi", extract_minute_tlmi, -3, -3},
  };
  for (const auto &c : cases) {
    ZMVar a = i4(c.n), r = {};
    c.op(&a, &r);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(tl_get4(&r), c.out) << c.name;
  }
  ZMVar n = cell_null(), r = i4(1);
  extract_day_tldm(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// HOUR TO MINUTE prints without padding, so 65 is "1:5", while DAY TO MINUTE pads hours and
// minutes to two digits. The same result cell is reused for short text, long text and NULL, so
// each call must replace what the last one left.
TEST_F(IntervalOpsTest, ToChar_TextInlineAndLong) {
  ZMVar a = i4(65), r = {};
  tlhm_to_char(&a, &r);
  EXPECT_EQ(text_of(&r), "1:5");
  a = i4(-(999999 * 1440 + 59));
  tldm_to_char(&a, &r);
  EXPECT_EQ(text_of(&r), "-999999 00:59");
  a = i4(-41);
  tlmonum_to_char(&a, &r);
  EXPECT_EQ(text_of(&r), "-41");
  ZMVar n = cell_null();
  tly_to_char(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_release(&r);
}

// State blocks are zero-filled by the caller, as the aggregation operator does.
TEST_F(IntervalOpsTest, Aggregates_NullsMergesAndOverflow) {
  alignas(8) char s[16] = {}, o[16] = {};
  ZMVar r = {}, nul = cell_null();

  // No rows or only NULLs: NULL.
  tld_sum(s, &nul);
  tld_sum_result(s, &r);
  EXPECT_TRUE(var_is_null(&r));
  // This state has seen no step at all, so final and result must cope with a block of zeros.
  tld_avg_final(o);
  tld_avg_result(o, &r);
  EXPECT_TRUE(var_is_null(&r));

  // AVG truncates toward zero: (1, 2) -> 1, (-1, -2) -> -1.
  struct {
    int32_t x, y, avg;
  } avgs[] = {{1, 2, 1}, {-1, -2, -1}, {INT_MAX, INT_MAX, INT_MAX}};
  // Two INT_MAX values add up to 4294967294, so the running sum has to be wider than the type.
  // That row also shows that the NULL isn't counted: dividing by 3 would give 1431655764, while
  // for the other rows it would still give the right answer.
  for (const auto &c : avgs) {
    char st[16] = {};
    ZMVar x = i4(c.x), y = i4(c.y);
    tlhm_avg_ini(st);
    tlhm_avg(st, &x);
    tlhm_avg(st, &nul);
    tlhm_avg(st, &y);
    tlhm_avg_final(st);
    tlhm_avg_result(st, &r);
    EXPECT_EQ(tl_get4(&r), c.avg) << c.x << "," << c.y;
  }

  // SUM of partial states merges to the same total; an empty partial is a no-op.
  memset(s, 0, sizeof s);
  memset(o, 0, sizeof o);
  ZMVar v1 = i4(10), v2 = i4(-3), v3 = i4(7);
  tlmi_sum(s, &v1);
  tlmi_sum(o, &v2);
  tlmi_sum(o, &v3);
  // 10 merged with (-3 + 7) is 14, and the all-zero partial merged next must leave that alone.
  tlmi_sum_merge(s, o);
  char empty[16] = {};
  tlmi_sum_merge(s, empty);
  tlmi_sum_result(s, &r);
  EXPECT_EQ(tl_get4(&r), 14);

  // AVG partials merge too: (10) + (-3, 7) -> 14 / 3 = 4.
  memset(s, 0, sizeof s);
  memset(o, 0, sizeof o);
  tld_avg(s, &v1);
  tld_avg(o, &v2);
  tld_avg(o, &v3);
  tld_avg_merge(s, o);
  tld_avg_final(s);
  tld_avg_result(s, &r);
  EXPECT_EQ(tl_get4(&r), 4);

  // MIN / MAX with merges, including a negative first value.
  memset(s, 0, sizeof s);
  memset(o, 0, sizeof o);
  ZMVar m1 = i4(-4), m2 = i4(9), m3 = i4(-8);
  tldm_min(s, &m1);
  tldm_min(s, &nul);
  tldm_min(o, &m3);
  tldm_min_merge(s, o);
  tldm_min_result(s, &r);
  EXPECT_EQ(tl_get4(&r), -8);
  memset(s, 0, sizeof s);
  memset(o, 0, sizeof o);
  tldm_max(s, &m1);
  tldm_max(o, &m2);
  // Until now empty was only a source of merges, so it must still count as empty here, where it
  // becomes the target.
  tldm_max_merge(empty, o);  // an empty state takes the other's value
  tldm_max_result(empty, &r);
  EXPECT_EQ(tl_get4(&r), 9);
  tldm_max_merge(s, o);
  tldm_max_result(s, &r);
  EXPECT_EQ(tl_get4(&r), 9);

  // SUM beyond 32 bits raises the range error instead of wrapping.
  memset(s, 0, sizeof s);
  ZMVar big = i4(INT_MAX), one = i4(1);
  tly_sum(s, &big);
  EXPECT_EQ(raised([&] { tly_sum(s, &one); }), 380);
  // The refused step must leave INT_MAX in s, because the merge below relies on that total to
  // overflow again.
  clear_error();
  memset(o, 0, sizeof o);
  tly_sum(o, &one);
  EXPECT_EQ(raised([&] { tly_sum_merge(s, o); }), 380);
}

// A binary value is a 4-byte length and then the count, both with the high byte first. NULL is a
// length of 0 with nothing after it, in text mode as well. The expected strings are built with
// explicit lengths because they contain zero bytes.
TEST_F(IntervalOpsTest, ClientOutput_BinaryAndText) {
  FakeSession f;
  ZMVar v = i4(65), n = cell_null();
  tlhm_output(&v, as_dbc(&f));
  EXPECT_EQ(f.out, std::string("\0\0\0\4\0\0\0\x41", 8));
  // Output is appended to the session's buffer, so it is emptied before each value.
  f.out.clear();
  v = i4(-2);
  tld_output(&v, as_dbc(&f));
  EXPECT_EQ(f.out, std::string("\0\0\0\4\xff\xff\xff\xfe", 8));
  f.out.clear();
  tly_output(&n, as_dbc(&f));
  EXPECT_EQ(f.out, std::string("\0\0\0\0", 4));

  f.char_results = true;
  f.out.clear();
  v = i4(65);
  tlhm_output(&v, as_dbc(&f));
  EXPECT_EQ(f.out, wire("1:5"));
  f.out.clear();
  v = i4(-41);
  tlym_output(&v, as_dbc(&f));
  EXPECT_EQ(f.out, wire("-3-05"));
  f.out.clear();
  tldm_output(&n, as_dbc(&f));
  EXPECT_EQ(f.out, std::string("\0\0\0\0", 4));
}

// DATE + INTERVAL YEAR TO MONTH clamps to the end of the month; the DATE
// routines read the stored count.
TEST_F(IntervalOpsTest, DatePlusInterval_MonthClamping) {
  // Builds the stored DATE number from a calendar day, so the table doesn't depend on how dates
  // are counted.
  auto day = [](int y, int m, int d) {
    tagDateTime tm = {};
    tm.year = y;
    tm.month = m;
    tm.day = d;
    return tm2date(&tm);
  };
  // One month after 31 January 2024 would be 31 February, which becomes the 29th in a leap year.
  // "1-1" is 13 months and takes 31 January 2023 to the same day. Plain days need no clamping: 28
  // February 2024 plus 2 is 1 March.
  struct {
    void (*op)(ZMVar *, ZMVar *);
    int32_t date, count, want;
  } cases[] = {
      {date_add_tl2, day(2024, 1, 31), str2tlym("0-1", -1), day(2024, 2, 29)},
      {date_add_tl2, day(2023, 1, 31), str2tlym("1-1", -1), day(2024, 2, 29)},
      {date_sub_tl2, day(2024, 3, 31), str2tlym("0-1", -1), day(2024, 2, 29)},
      {date_add_tl2, day(2024, 5, 31), str2tlym("-0-1", -1), day(2024, 4, 30)},
      {date_add_tld, day(2024, 2, 28), str2tld("2", -1), day(2024, 3, 1)},
  };
  for (const auto &c : cases) {
    ZMVar a[2] = {cell<int32_t>(c.date), i4(c.count)}, r = {};
    c.op(a, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.date << " " << c.count;
  }
}

// The registry records of the nine types reach these routines.
TEST_F(IntervalOpsTest, Registry_RecordsReachTheRoutines) {
  EXPECT_EQ(get_operator("+", SysTypeD2M, SysTypeD2M)->func, tldm_add);
  EXPECT_EQ(get_operator("/", SysTypeD, SysTypeD)->func, tld_div_tld);
  // Dividing two intervals of one type gives a plain INTEGER, not an interval.
  EXPECT_EQ(get_operator("/", SysTypeD, SysTypeD)->result, SysTypeI4);
  EXPECT_EQ(get_operator("*", SysTypeY2M, SysTypeR8)->func, tlym_mul_double);
  EXPECT_EQ(get_operator("<", SysTypeH2M, SysTypeH2M)->func, tlhm_l_cmp);
  TType *mon = SysTypeMon;
  EXPECT_EQ(get_method("TO_CHAR", &mon, 1, true)->func, tlmonum_to_char);
  EXPECT_EQ(get_method("EXTRACT_MONTH", &mon, 1, true)->func, extract_month_tlmon);
  TType *b3[3] = {SysTypeMi, SysTypeMi, SysTypeMi};
  EXPECT_EQ(get_method("BETWEEN10", b3, 3, true)->func, tlmi_between10);
  Aggre *avg = get_aggregate("AVG", SysTypeD2H);
  // Stops the test on a failed lookup, since the next lines go through the pointer.
  ASSERT_NE(avg, nullptr);
  EXPECT_EQ(avg->step, tldh_avg);
  // The aggregate tests above use 16-byte blocks, so a larger state would need those buffers to
  // grow.
  EXPECT_EQ(avg->state_size, 16);
  EXPECT_EQ(get_aggregate("SUM", SysTypeH)->state_size, 5);
  EXPECT_EQ(get_convertor(TID_D, TID_H2M), tld_to_tlhm);
  EXPECT_EQ(get_convertor(TID_CHAR, TID_Y2M), str_to_tlym);
  EXPECT_EQ(sys_dtypes[TID_D2M]->output_func, tldm_output);
  EXPECT_EQ(sys_dtypes[TID_D2M]->cmp_func, int_cmp);
}
