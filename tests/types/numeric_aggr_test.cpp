// NUMERIC aggregates through their registry records: empty groups, the
// results and scales of SUM, AVG, MIN, MAX, MEDIAN and the variance forms,
// overflow, and partial states merged as parallel and distributed plans do
// (every split of the input must give the serial answer).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types/registry.h"
#include "types_env.h"
#include "numeric_env.h"

namespace {

class NumericAggrTest : public TypesTest {};

using Vals = std::vector<const char *>;

// Text, scale and stored bytes: what two runs must agree on.
std::string image_of(const ZMVar *v) {
  if (var_is_null(v)) return "NULL";
  return std::string(var_ptr(v), var_len(v));
}

Aggre *agg(const char *name) {
  Aggre *a = get_aggregate(name, SysTypeNum);
  EXPECT_NE(a, nullptr) << name;
  EXPECT_STREQ(a->arg_name, "NUMERIC");
  return a;
}

// One state the way the executor gives it: zero-filled, of the record's
// size, here deliberately at an odd address.
struct State {
  explicit State(Aggre *a) : rec(a) {
    std::fill(std::begin(mem), std::end(mem), 0);
    a->ini(p());
  }
  void *p() { return mem + 1; }
  void step(const char *text) {
    ZMVar c = num(text);
    rec->step(p(), &c);
    var_release(&c);
  }
  Aggre *rec;
  alignas(8) unsigned char mem[1 + 100];
};

// Runs `name` over the parts, each in its own state, merging the others
// into the first in order; fills `r` and returns the raised error.
int run_parts(const char *name, const std::vector<Vals> &parts, ZMVar *r) {
  Aggre *a = agg(name);
  std::vector<State> st;
  st.reserve(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) st.emplace_back(a);
  return raised([&] {
    for (size_t i = 0; i < parts.size(); ++i)
      for (const char *v : parts[i]) st[i].step(v);
    for (size_t i = 1; i < parts.size(); ++i) a->merge(st[0].p(), st[i].p());
    a->final(st[0].p());
    a->result(st[0].p(), r);
  });
}

std::string run(const char *name, const Vals &vals, int *err = nullptr) {
  ZMVar r = {};
  int e = run_parts(name, {vals}, &r);
  if (err) *err = e;
  std::string t = num_text(&r);
  var_release(&r);
  return t;
}

// MEDIAN as the executor drives it: the values sorted by the type's sort
// compare, and only those at positions floor((n+1)/2)..ceil((n+1)/2)
// stepped.
std::string median(Vals vals, int *scale = nullptr) {
  std::vector<ZMVar> cells;
  for (const char *v : vals) cells.push_back(num(v));
  std::stable_sort(cells.begin(), cells.end(), [](const ZMVar &x, const ZMVar &y) {
    return numeric_cmp(var_ptr(&x), (int)var_len(&x), var_ptr(&y), (int)var_len(&y)) < 0;
  });
  State st(agg("MEDIAN"));
  size_t n = cells.size();
  for (size_t i = (n + 1) / 2; n && i <= (n + 2) / 2; ++i) st.rec->step(st.p(), &cells[i - 1]);
  st.rec->final(st.p());
  ZMVar r = {};
  st.rec->result(st.p(), &r);
  if (scale && !var_is_null(&r)) *scale = (uint8_t)var_ptr(&r)[0] & DEC_SCALE_MASK;
  std::string t = num_text(&r);
  var_release(&r);
  for (ZMVar &c : cells) var_release(&c);
  return t;
}

const char *const ALL[] = {"SUM",         "AVG",      "MIN",    "MAX",
                           "MEDIAN",      "VARIANCE", "VAR_POP", "VAR_SAMP",
                           "STDDEV",      "STDDEV_POP", "STDDEV_SAMP"};

}  // namespace

TEST_F(NumericAggrTest, Records_StateSizesAndMedianFlags) {
  struct {
    const char *name;
    int size;
  } cases[] = {{"SUM", (int)sizeof(SumData)},   {"MIN", (int)sizeof(MaxMinData)},
               {"MAX", (int)sizeof(MaxMinData)}, {"AVG", (int)sizeof(AvgData)},
               {"MEDIAN", (int)sizeof(MedianData)}, {"VARIANCE", (int)sizeof(SampData)},
               {"STDDEV_SAMP", (int)sizeof(SampData)}};
  for (auto &c : cases) EXPECT_EQ(agg(c.name)->state_size, c.size) << c.name;
  EXPECT_EQ(agg("MEDIAN")->median, 1);
  EXPECT_EQ(agg("MEDIAN")->keep_sorted, 1);
  EXPECT_EQ(agg("AVG")->keep_sorted, 0);
}

TEST_F(NumericAggrTest, EmptyGroup_IsNull) {
  for (const char *name : ALL) {
    EXPECT_EQ(run(name, {}), "NULL") << name;
    ZMVar r = {};
    EXPECT_EQ(run_parts(name, {{}, {}, {}}, &r), 0) << name;
    EXPECT_TRUE(var_is_null(&r)) << name;
  }
  EXPECT_EQ(median({}), "NULL");
}

TEST_F(NumericAggrTest, Results_SumAvgMinMax) {
  struct {
    const char *name;
    Vals vals;
    const char *want;
  } cases[] = {
      {"SUM", {"1.5", "2.25"}, "3.75"},
      {"SUM", {"-5", "5"}, "0"},
      {"SUM", {"7.10"}, "7.1"},
      {"AVG", {"1", "2"}, "1.5"},
      {"AVG", {"1", "2", "2"}, "1.666667"},
      {"AVG", {"-3"}, "-3"},
      {"MAX", {"9.5", "10", "9.99"}, "10"},
      {"MIN", {"9.5", "10", "9.99"}, "9.5"},
      {"MIN", {"3", "-1e20", "0"}, "-100000000000000000000"},
      {"MAX", {"-1", "-1.0", "-2"}, "-1"},
  };
  for (auto &c : cases) EXPECT_EQ(run(c.name, c.vals), c.want) << c.name << " " << c.want;

  // AVG carries the division's scale; MIN of equal values keeps the first.
  ZMVar r = {};
  ASSERT_EQ(run_parts("AVG", {{"1", "2"}}, &r), 0);
  EXPECT_EQ((uint8_t)var_ptr(&r)[0] & DEC_SCALE_MASK, 6);
  ASSERT_EQ(run_parts("MIN", {{"-1", "-1.0"}}, &r), 0);
  EXPECT_EQ((uint8_t)var_ptr(&r)[0] & DEC_SCALE_MASK, 0);
  ASSERT_EQ(run_parts("MAX", {{"2.50", "2.5"}}, &r), 0);
  EXPECT_EQ((uint8_t)var_ptr(&r)[0] & DEC_SCALE_MASK, 2);
  var_release(&r);
}

TEST_F(NumericAggrTest, Median_MiddleValues) {
  int scale = -1;
  EXPECT_EQ(median({"1", "3", "100"}), "3");
  EXPECT_EQ(median({"100", "1", "2", "3"}, &scale), "2.5");
  EXPECT_EQ(scale, 6);
  EXPECT_EQ(median({"7.50"}, &scale), "7.5");
  EXPECT_EQ(scale, 2);  // one value comes back unchanged
  EXPECT_EQ(median({"-4", "-2"}), "-3");
}

TEST_F(NumericAggrTest, Variance_Forms) {
  const Vals v4 = {"1", "2", "3", "4"};
  const Vals v8 = {"2", "4", "4", "4", "5", "5", "7", "9"};
  struct {
    const char *name;
    Vals vals;
    const char *want;
  } cases[] = {
      {"VAR_POP", v4, "1.25"},
      {"VARIANCE", v4, "1.66666666666666666667"},
      {"VAR_SAMP", v4, "1.66666666666666666667"},
      {"STDDEV", v8, "2.13808993529939507748"},
      {"STDDEV_SAMP", v8, "2.13808993529939507748"},
      {"STDDEV_POP", v8, "2"},
      {"VAR_POP", v8, "4"},
      {"VARIANCE", {"5.5"}, "0"},
      {"STDDEV", {"5.5"}, "0"},
      {"VAR_POP", {"5.5"}, "0"},
      {"STDDEV_POP", {"5.5"}, "0"},
      {"VAR_SAMP", {"5.5"}, "NULL"},
      {"STDDEV_SAMP", {"5.5"}, "NULL"},
      {"VARIANCE", {"3", "3", "3"}, "0"},
      {"STDDEV_SAMP", {"-1.5", "1.5"}, "2.1213203435596425732"},
  };
  for (auto &c : cases) EXPECT_EQ(run(c.name, c.vals), c.want) << c.name << " " << c.want;
  // VAR_POP keeps its 20 places.
  ZMVar r = {};
  ASSERT_EQ(run_parts("VAR_POP", {v4}, &r), 0);
  EXPECT_EQ((uint8_t)var_ptr(&r)[0] & DEC_SCALE_MASK, 20);
  var_release(&r);
}

TEST_F(NumericAggrTest, Overflow_RaisesDataLen) {
  int err = 0;
  run("SUM", {MAX38, MAX38, MAX38}, &err);
  EXPECT_EQ(err, 0);
  run("SUM", {MAX38, MAX38, MAX38, MAX38}, &err);
  EXPECT_EQ(err, ERR_DATA_LEN);
  run("AVG", {MAX38, MAX38, MAX38, MAX38}, &err);
  EXPECT_EQ(err, ERR_DATA_LEN);
  run("VARIANCE", {MAX38, "1"}, &err);  // x * x needs more than 128 bits
  EXPECT_EQ(err, ERR_DATA_LEN);
  // Overflow met while merging partial states.
  ZMVar r = {};
  EXPECT_EQ(run_parts("SUM", {{MAX38, MAX38}, {MAX38, MAX38}}, &r), ERR_DATA_LEN);
  EXPECT_EQ(run_parts("AVG", {{MAX38, MAX38}, {MAX38, MAX38}}, &r), ERR_DATA_LEN);
}

// Parallel and distributed plans fold per-worker states with merge: every
// split of the input, in order, must give the serial result byte for byte.
TEST_F(NumericAggrTest, Merge_SplitRunsMatchSerial) {
  const Vals vals = {"1.5", "-2.25", "3", "10.125", "0.001", "-7", "4.5", "100", "-0.5", "2.5"};
  const char *names[] = {"SUM",    "AVG",      "MIN",        "MAX",        "VARIANCE",
                         "VAR_POP", "VAR_SAMP", "STDDEV", "STDDEV_POP", "STDDEV_SAMP"};
  for (const char *name : names) {
    ZMVar serial = {};
    ASSERT_EQ(run_parts(name, {vals}, &serial), 0) << name;
    ASSERT_FALSE(var_is_null(&serial)) << name;
    for (size_t k = 0; k <= vals.size(); ++k) {
      Vals a(vals.begin(), vals.begin() + (long)k), b(vals.begin() + (long)k, vals.end());
      ZMVar r = {};
      ASSERT_EQ(run_parts(name, {a, b}, &r), 0) << name << " split " << k;
      EXPECT_EQ(image_of(&r), image_of(&serial)) << name << " split " << k << ": " << num_text(&r)
                                                 << " vs " << num_text(&serial);
      // Three workers, one of them idle.
      ASSERT_EQ(run_parts(name, {b, {}, a}, &r), 0);
      EXPECT_EQ(num_text(&r), num_text(&serial)) << name << " three-way " << k;
      var_release(&r);
    }
    var_release(&serial);
  }
}

// MEDIAN states keep their values: merging partial states, each passed
// as its image as a spilled or shipped state is, gives the one-state
// answer for every split of 4 and 5 values, in either order of merging,
// and the executor's way (middle values only) agrees. Equal values of
// different scales give one answer whatever order they came in.
TEST_F(NumericAggrTest, MedianMerge_PartialStatesGiveTheWholeAnswer) {
  Aggre *a = agg("MEDIAN");
  auto merged = [&](const std::vector<Vals> &parts) {
    std::vector<State> st;
    st.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) st.emplace_back(a);
    ZMVar r = {};
    int err = raised([&] {
      for (size_t i = 0; i < parts.size(); ++i)
        for (const char *v : parts[i]) st[i].step(v);
      for (size_t i = 1; i < parts.size(); ++i) {
        ZMVar img = {};
        a->to_var(st[i].p(), &img);
        a->merge(st[0].p(), (void *)var_ptr(&img));
        var_release(&img);
      }
      a->final(st[0].p());
      a->result(st[0].p(), &r);
    });
    EXPECT_EQ(err, 0);
    // The text, then the bytes: splits must agree on both.
    std::string t = num_text(&r) + "|" + image_of(&r);
    var_release(&r);
    for (State &x : st) a->ini(x.p());   // releases the kept values
    return t;
  };
  const Vals four = {"10", "-2.5", "7", "3"}, five = {"4", "100", "-1", "4.25", "0"};
  for (const Vals *vals : {&four, &five}) {
    std::string whole = merged({*vals});
    std::string text = vals == &four ? "5" : "4";
    EXPECT_EQ(whole.substr(0, whole.find('|')), text);
    EXPECT_EQ(median(*vals), text);
    for (size_t k = 0; k <= vals->size(); ++k) {
      Vals x(vals->begin(), vals->begin() + (long)k), y(vals->begin() + (long)k, vals->end());
      EXPECT_EQ(merged({x, y}), whole) << "split " << k;
      EXPECT_EQ(merged({y, {}, x}), whole) << "three-way " << k;
    }
    // One value a state.
    std::vector<Vals> ones;
    for (const char *v : *vals) ones.push_back({v});
    EXPECT_EQ(merged(ones), whole);
  }
  EXPECT_EQ(merged({{}, {}}), "NULL|NULL");
  EXPECT_EQ(merged({{"2.0", "1"}, {"2.00"}}), merged({{"2.00"}, {"1", "2.0"}}));
}
