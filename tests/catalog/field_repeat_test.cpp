// Repeat estimates an open table derives from its primary and unique keys.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/table/tab_row_num.h"
#include "catalog/table/table.h"

namespace {

// One index of a case; cols holds positions in the case's column vectors, not column ids.
struct Idx {
  std::vector<int32_t> cols;
  bool primary;
  bool unique;
};

// repet, disp and both want vectors need one entry per column, as the fixture and the checks index
// them side by side. A 0 means that the value is unknown.
struct Case {
  const char *what;
  int64_t rows;
  std::vector<double> repet;  // before, one per column
  std::vector<double> disp;
  std::vector<Idx> idx;
  std::vector<double> want_repet;
  std::vector<double> want_disp;
};

// A zeroed table of the case's columns and indexes.
struct Fixture {
  // The table holds bare pointers into the vectors below, so it is usable only as long as the
  // fixture lives, and a copied fixture would still point into the original.
  Table tab{};
  std::vector<FieldInfo> fields;
  std::vector<Index> indexes;
  std::vector<Index *> ptrs;
  std::vector<std::vector<int32_t>> keys;

  // fields, indexes and keys get their full size here and never grow, so the addresses taken in
  // the loops stay valid.
  explicit Fixture(const Case &c) : fields(c.repet.size()), indexes(c.idx.size()), keys(c.idx.size()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      fields[i] = FieldInfo{};
      fields[i].repet_rate = c.repet[i];
      fields[i].dispersion = c.disp[i];
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
      keys[i] = c.idx[i].cols;
      indexes[i] = Index{};
      indexes[i].key_num = (int32_t)keys[i].size();
      indexes[i].key_cols = keys[i].data();
      indexes[i].is_primary = c.idx[i].primary;
      indexes[i].is_unique = c.idx[i].unique;
      ptrs.push_back(&indexes[i]);
    }
    tab.field_num = (int32_t)fields.size();
    tab.fields = fields.data();
    tab.idx_num = (int32_t)ptrs.size();
    // Taken only after the loop, since push_back can move the array of pointers.
    tab.indexes = ptrs.data();
    tab.row_num = c.rows;
  }
};

// The first pass gives the column of a single-column primary or unique key a repeat of 1. The
// second takes a key with one unknown column: its repeat becomes the distinct count of the known
// one, and its dispersion the row count divided by that. With 100 rows and a known dispersion of
// 4, the other column gets repeat 4 and dispersion 25.
TEST(FieldRepeat, EstimatesFromKeys) {
  const Case cases[] = {
      {"single-column primary key", 100, {0, 0}, {0, 0}, {{{0}, true, false}}, {1, 0}, {0, 0}},
      {"plain index takes no part", 100, {0, 0}, {0, 0}, {{{0}, false, false}}, {0, 0}, {0, 0}},
      // r=100, A known with 10 distinct values (repeat 10): B gets 10.
      {"one unknown column of a two-column key", 100, {10, 0}, {0, 0}, {{{0, 1}, false, true}}, {10, 10}, {0, 10}},
      // A's dispersion 4 counts as known: B = 100 / 4.
      {"dispersion counts as known", 100, {0, 0}, {4, 0}, {{{0, 1}, true, false}}, {0, 4}, {4, 25}},
      {"two unknown columns give nothing", 100, {0, 0}, {0, 0}, {{{0, 1}, true, false}}, {0, 0}, {0, 0}},
      {"no rows: only the first pass", 0, {0, 0}, {0, 0}, {{{0}, true, false}, {{0, 1}, false, true}}, {1, 0}, {0, 0}},
      // The single-column key makes A known (repeat 1, 100 distinct): B = 1.
      {"first pass feeds the second", 100, {0, 0}, {0, 0}, {{{0, 1}, false, true}, {{0}, true, false}}, {1, 100},
       {0, 1}},
  };
  for (const Case &c : cases) {
    // The estimates are written into the table in place, so each case starts from a fixture of its
    // own.
    Fixture f(c);
    compute_field_repeat(&f.tab);
    // Every column is compared, so a value that should have stayed as it was is checked too.
    for (size_t i = 0; i < f.fields.size(); ++i) {
      EXPECT_DOUBLE_EQ(f.fields[i].repet_rate, c.want_repet[i]) << c.what << " column " << i;
      EXPECT_DOUBLE_EQ(f.fields[i].dispersion, c.want_disp[i]) << c.what << " column " << i;
    }
  }
}

}  // namespace
