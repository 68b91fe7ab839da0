// The hash link stage between two producers and a sink on this node:
// every link kind by every comparison, in stream and in marking mode,
// against SQL's answer over the same rows; NOT IN with NULLs on either
// side; error 960 in both modes; a build side that spills.
#include "exec/stages/hash_link_ej.h"

#include <functional>

#include "exec/ops/hash_link.h"

#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_lk_int.h"
#include "tests/exec/link_ej_env.h"

namespace link_ej_test {
namespace {

// SQL's answer for main row (k, v) over sub rows (k, w): candidates are the
// sub rows of the same non-NULL k, compared v ROp w three-valued.
struct Oracle {
  // A kind with no case in answer(), or a rop with none in cmp(), selects nothing and raises
  // nothing, so the test that runs kinds 0 to 9 expects no rows for such kinds.
  int kind, rop;
  // 1 TRUE, 0 FALSE, -1 UNKNOWN.
  int cmp(const std::string &v, const std::string &w) const {
    // LK_NULL is an ordinary string value here, so this test has to come before compare(): without
    // it two NULLs would count as equal.
    if (v == LK_NULL || w == LK_NULL) return -1;
    int c = v.compare(w);
    switch (rop) {
      case ROP_EQ: return c == 0;
      case ROP_GT: return c > 0;
      case ROP_LT: return c < 0;
      case ROP_GE: return c >= 0;
      case ROP_LE: return c <= 0;
      case ROP_NE: return c != 0;
      default: return 0;
    }
  }
  // Rows emitted, or 960.
  std::pair<std::multiset<std::string>, int> answer(const std::vector<LkRow> &mains,
                                                    const std::vector<LkRow> &subs) const {
    std::multiset<std::string> out;
    // One offending main row is enough: err stays set whatever the later rows give.
    int err = 0;
    for (const LkRow &m : mains) {
      std::vector<const LkRow *> k;
      for (const LkRow &s : subs)
        if (m[0] != LK_NULL && s[0] != LK_NULL && m[0] == s[0]) k.push_back(&s);
      int pass = 0;
      // Only TRUE adds to pass, so FALSE and UNKNOWN weigh the same. Main row {3, NULL} against
      // sub row {3, 4} gives one candidate and pass 0, and SLK_ALL rejects it.
      for (const LkRow *s : k) pass += cmp(m[1], (*s)[1]) == 1;
      bool take = false;
      switch (kind) {
        case SLK_EXISTS: take = !k.empty(); break;
        case SLK_ONE_EXISTS:
          if (k.size() > 1) err = E_SECOND_ROW;
          take = k.size() == 1;
          break;
        case SLK_NOT_EXISTS: take = k.empty(); break;
        // With no candidates this is 0 == 0, so a main row with a NULL or unmatched key is taken.
        case SLK_ALL: take = pass == (int)k.size(); break;
        case SLK_ANY: take = pass > 0; break;
        case SLK_ONE_CMP:
          // Counts passing candidates, not all of them. Key 1 with v 5 has w 3 and 7 in kSubsDup:
          // ">" passes once and takes the row, "<>" passes twice and gives the error.
          if (pass > 1) err = E_SECOND_ROW;
          take = pass == 1;
          break;
        case SLK_ROW:
          // The number of candidates alone decides the error, even if none of them passes the
          // comparison.
          if (k.size() > 1) err = E_SECOND_ROW;
          take = k.size() == 1 && pass == 1;
          break;
        case SLK_UNIQUE: take = k.size() <= 1; break;
        default: break;
      }
      if (take) out.insert(line_of(m));
    }
    return {err ? std::multiset<std::string>{} : out, err};
  }
};

// Each helper builds a stage with the main rows arriving from source 1 and the sub rows from
// source 2. The tests call begin_query(), then a helper, then send() for both sources, then run(),
// and do so afresh for each combination.
class HashLinkEjTest : public LinkEjTest {
 protected:
  // The correlated form: main.k = sub.k moved into the hash keys, the link
  // comparing main.v with sub.v.
  void correlated(EjResult *, int kind, int rop, int dir) {
    auto *pos = (int32_t *)mc_alloc0(plan_, 4);
    pos[0] = 1;
    // cols({1}) is main.v, the left side of the comparison, and pos[0] = 1 picks sub.v as its
    // right side; cols({0}) is the key main.k. The last argument, dir, selects the mode.
    make_test_stage<HashLinkEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                0, (const PE *)nullptr, me_, 0, (Eval **)nullptr, 0, (Eval **)nullptr,
                                (Eval *)nullptr, kind, rop, 1, cols({1}), pos, (CmpFunc *)nullptr, 1, cols({0}),
                                (Eval *)nullptr, (Eval *)nullptr, 0, 0, 1, 1, dir);
  }
  // x NOT IN (sub): the link expression is the hash key.
  void not_in(int dir) {
    // pos[0] keeps the 0 that mc_alloc0 gives it, which names the only column of the sub rows.
    auto *pos = (int32_t *)mc_alloc0(plan_, 4);
    // The key array is null although the key count is 1: cols({0}), passed as the left side of the
    // link, is the only expression supplied.
    make_test_stage<HashLinkEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                0, (const PE *)nullptr, me_, 0, (Eval **)nullptr, 0, (Eval **)nullptr,
                                (Eval *)nullptr, (int32_t)SLK_ALL, (int32_t)ROP_NE, 1, cols({0}), pos,
                                (CmpFunc *)nullptr, 1, (Eval **)nullptr, (Eval *)nullptr, (Eval *)nullptr, 0, 0, 1,
                                1, dir);
  }
};

// Key 4 has no partner in either sub list, and the NULL key matches nothing, not even the NULL key
// among the sub rows.
const std::vector<LkRow> kMains = {{"1", "5"}, {"2", "5"}, {"3", LK_NULL}, {LK_NULL, "5"}, {"4", "5"}, {"6", "2"}};
// Key 1 has two candidates, key 3 one with a NULL, key 6 one passing "<".
const std::vector<LkRow> kSubsDup = {{"1", "3"}, {"1", "7"}, {"2", "5"}, {"3", "4"}, {LK_NULL, "5"}, {"6", "3"}};
// No key occurs twice, so the single-row kinds answer with rows instead of error 960. Key 2 brings
// an UNKNOWN through its NULL, key 6 an equal pair.
const std::vector<LkRow> kSubsOne = {{"1", "3"}, {"2", LK_NULL}, {"3", "4"}, {LK_NULL, "5"}, {"6", "2"}};

TEST_F(HashLinkEjTest, EveryKindByEveryComparisonAnswersAsSqlInBothModes) {
  struct Data {
    const char *name;
    // The {} of the last entry makes a temporary vector; as data is brace-initialized as an
    // aggregate, the temporary lives as long as data does.
    const std::vector<LkRow> &subs;
  } data[] = {{"duplicates", kSubsDup}, {"one each", kSubsOne}, {"empty", {}}};
  for (const Data &d : data)
    for (int kind = 0; kind <= 9; ++kind)
      for (int rop = 1; rop <= 6; ++rop) {
        auto want = Oracle{kind, rop}.answer(kMains, d.subs);
        for (int dir = 0; dir <= 1; ++dir) {
          SCOPED_TRACE(std::string(d.name) + " kind " + std::to_string(kind) + " rop " + std::to_string(rop) +
                       " dir " + std::to_string(dir));
          EjResult *s = begin_query();
          correlated(s, kind, rop, dir);
          send(1, kMains);
          send(2, d.subs);
          auto got = run(s);
          EXPECT_EQ(got.second, want.second);
          // For an expected error the oracle returns an empty set, so only the code is compared.
          if (!want.second) {
            EXPECT_EQ(got.first, want.first);
          }
        }
      }
}

TEST_F(HashLinkEjTest, StageAnswersAsTheSerialOperatorInBothModes) {
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 8})
    for (int rop = 1; rop <= 6; ++rop) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " rop " + std::to_string(rop));
      exec_reset_planning(&ex_);
      LkRowsScan o(kMains, 2, 1), i(kSubsDup, 2, 2);
      // Two zeroed slots for one expression, so the entry after it is null.
      auto **lv = (Eval **)mc_alloc0(plan_, 2 * sizeof(Eval *));
      auto **kv = (Eval **)mc_alloc0(plan_, 2 * sizeof(Eval *));
      lv[0] = make_scan_data(plan_, &o, 1, TID_CHAR);
      kv[0] = make_scan_data(plan_, &o, 0, TID_CHAR);
      auto *pos = (int32_t *)mc_alloc0(plan_, 4);
      pos[0] = 1;
      auto *f = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
      f[0] = get_type_by_id(TID_CHAR)->cmp_func;
      auto *l = new (plan_) HashLink(plan_, kind, rop, &o, &i, 1, lv, pos, nullptr, f, 1, kv, nullptr, nullptr, 0, 7,
                                     3, 1);
      // The frame is sized from ex_.frame_len, so it is made only after both scans and the link
      // have been constructed.
      char *fr = exec_new_frame(plan_, ex_.frame_len);
      std::multiset<std::string> serial;
      // An error can come from any of init, begin or next. It may leave serial half filled, which
      // is why the rows are compared below only when serr is 0.
      int serr = raised([&] {
        l->init(fr);
        if (l->begin(fr))
          while (l->next(fr)) {
            ZMVar *c = scan_cells(l, fr);
            LkRow r;
            // A NULL cell is turned into LK_NULL before its bytes are looked at, so that line_of()
            // writes it as it writes the NULLs of the input rows.
            for (int k = 0; k < 2; ++k)
              r.push_back(var_is_null(&c[k]) ? LK_NULL : std::string(var_ptr(&c[k]), var_len(&c[k])));
            serial.insert(line_of(r));
          }
      });
      // Outside raised(), so that the operator is stopped and cleaned after an error as well.
      l->stop(fr);
      l->clean(fr);
      for (int dir = 0; dir <= 1; ++dir) {
        SCOPED_TRACE(dir);
        EjResult *s = begin_query();
        correlated(s, kind, rop, dir);
        send(1, kMains);
        send(2, kSubsDup);
        auto got = run(s);
        EXPECT_EQ(got.second, serr);
        if (!serr) {
          EXPECT_EQ(got.first, serial);
        }
      }
    }
}

TEST_F(HashLinkEjTest, NotInWithNullsIsNeverTrueWhereSqlSaysUnknown) {
  struct Case {
    std::vector<LkRow> mains, subs;
    // The expected lines as line_of() writes them; "-" is a row whose only column is NULL.
    std::multiset<std::string> want;
  } cases[] = {
      {{{"1"}, {"2"}, {LK_NULL}}, {{"1"}}, {"2"}},
      {{{"1"}, {"2"}, {LK_NULL}}, {{"1"}, {LK_NULL}}, {}},
      {{{"1"}, {"2"}, {LK_NULL}}, {{LK_NULL}}, {}},
      {{{"1"}, {"2"}, {LK_NULL}}, {}, {"1", "2", "-"}},
      {{{LK_NULL}}, {{"3"}}, {}},
      {{{"5"}, {"6"}}, {{"7"}, {"5"}}, {"6"}},
  };
  for (const Case &c : cases)
    for (int dir = 0; dir <= 1; ++dir) {
      // The index of the case comes from the address of c, so c must stay a reference into cases
      // and not become a copy.
      SCOPED_TRACE(std::to_string(&c - cases) + " dir " + std::to_string(dir));
      EjResult *s = begin_query();
      not_in(dir);
      send(1, c.mains);
      send(2, c.subs);
      auto got = run(s);
      EXPECT_EQ(got.second, 0);
      EXPECT_EQ(got.first, c.want);
    }
}

using HashLinkEjSpillTest = WithSpill<HashLinkEjTest>;

TEST_F(HashLinkEjSpillTest, BuildSideThatSpillsGivesTheRowsOfMemory) {
  // Past the first 2000 rows the 1 MiB of work memory runs out.
  std::vector<LkRow> mains, subs;
  const std::string pad(400, 'p');
  for (int i = 0; i < 6000; ++i) {
    // The leading digit decides the comparison because the padding is the same everywhere. For i =
    // 8 the main value starts with 8 and the sub value with 1, so ">" is TRUE; for i = 1 both
    // start with 1 and it is FALSE.
    mains.push_back({std::to_string(i), std::to_string(i % 10) + pad});
    // Multiples of 3 get no sub row, which leaves 4000 build rows and 2000 main keys without a
    // partner. With the NULL key added below, SLK_NOT_EXISTS expects 2001 rows.
    if (i % 3) subs.push_back({std::to_string(i), std::to_string(i % 7) + pad});
  }
  mains.push_back({LK_NULL, "1"});
  for (int kind : {SLK_EXISTS, SLK_NOT_EXISTS, SLK_ALL, SLK_ANY})
    for (int dir = 0; dir <= 1; ++dir) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " dir " + std::to_string(dir));
      auto want = Oracle{kind, ROP_GT}.answer(mains, subs);
      EjResult *s = begin_query();
      correlated(s, kind, ROP_GT, dir);
      send(1, mains);
      send(2, subs);
      auto got = run(s);
      EXPECT_EQ(got.second, 0);
      // The sizes give a short message on a mismatch; EXPECT_TRUE on the sets keeps the long
      // padded rows out of the output.
      EXPECT_EQ(got.first.size(), want.first.size());
      EXPECT_TRUE(got.first == want.first);
    }
}

}  // namespace
}  // namespace link_ej_test
