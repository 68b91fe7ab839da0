// The merge order of the bitmap build's source pipes: the first sort with
// its cycling pivot, and the re-placing of pipe 0 after it advanced, for
// two, three and more pipes, with exhausted pipes kept last and a pipe
// whose row equals the next one's left in front.
#include "stmt/ddl/bmp_build.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "types/ttype.h"

namespace {

const uint8_t kPipeTypes[1] = {TID_CHAR};

struct PipeEnv {
  BmpIdx idx{};
  std::vector<std::vector<uint8_t>> rows;  // owns the rows the pipes point at
  PipeEnv() {
    idx.base.types = kPipeTypes;
    idx.base.def.field_num = 1;
    rows.reserve(256);
  }
  // A pipe whose current row has key `k`; "" an exhausted pipe. The pipe
  // pointer carries an id to follow the pipe.
  SortPipe pipe(const std::string &k, intptr_t id) {
    SortPipe p{reinterpret_cast<RpcPipe *>(id), nullptr};
    if (k.empty()) return p;
    int len = BMP_LROW_HEAD + 2 + (int)k.size();
    rows.emplace_back((size_t)len, 0);
    uint8_t *r = rows.back().data();
    bmp_wr16(r, 16, len);
    bmp_wr16(r, BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(r + BMP_LROW_HEAD + 2, k.data(), k.size());
    p.row = r;
    return p;
  }
  std::vector<SortPipe> pipes(const std::vector<std::string> &keys) {
    std::vector<SortPipe> v;
    for (size_t i = 0; i < keys.size(); ++i) v.push_back(pipe(keys[i], (intptr_t)i + 1));
    return v;
  }
};

std::string key_at(const SortPipe &p) {
  if (!p.row) return "-";
  return std::string((const char *)p.row + BMP_LROW_HEAD + 2, (size_t)(bmp_lrow_len(p.row) - BMP_LROW_HEAD - 2));
}
std::string keys_of(const std::vector<SortPipe> &v) {
  std::string s;
  for (const SortPipe &p : v) s += key_at(p) + " ";
  return s;
}

}  // namespace

TEST(BmpBuildPipes, FirstSortOrdersByKeyExhaustedLast) {
  PipeEnv e;
  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{"b", "a"}, "a b "},
      {{"", "c", "a", "b"}, "a b c - "},
      {{"d", "", "d", "a", "", "c", "b"}, "a b c d d - - "},
      {{"", ""}, "- - "},
  };
  for (const Case &c : cases) {
    std::vector<SortPipe> v = e.pipes(c.in);
    int pivot = 2;
    QuickSort(v, 0, (int)v.size() - 1, pivot, &e.idx);
    EXPECT_EQ(keys_of(v), c.want);
  }
  // Larger random sets, the pivot counter carried across sorts.
  std::mt19937 rng(7);
  int pivot = 2;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> in;
    int n = 2 + (int)(rng() % 40);
    for (int i = 0; i < n; ++i) in.push_back(rng() % 5 == 0 ? "" : std::string(1, (char)('a' + rng() % 12)));
    std::vector<SortPipe> v = e.pipes(in);
    QuickSort(v, 0, n - 1, pivot, &e.idx);
    ASSERT_GE(pivot, 1);
    ASSERT_LE(pivot, 3);
    for (int i = 1; i < n; ++i) {
      bool ok = !v[(size_t)i].row || (v[(size_t)i - 1].row && key_at(v[(size_t)i - 1]) <= key_at(v[(size_t)i]));
      ASSERT_TRUE(ok) << keys_of(v);
    }
  }
}

TEST(BmpBuildPipes, PipeZeroGoesBackInPlace) {
  PipeEnv e;
  struct Case {
    const char *id;
    std::vector<std::string> in;  // pipe 0 has just advanced; the rest in order
    std::string want;
    intptr_t first;               // the pipe at place 0 afterwards
  } cases[] = {
      {"two, moves", {"c", "b"}, "b c ", 2},
      {"two, equal stays", {"b", "b"}, "b b ", 1},
      {"two, next exhausted", {"z", ""}, "z - ", 1},
      {"two, itself exhausted", {"", "a"}, "a - ", 2},
      {"three, after the third", {"d", "b", "c"}, "b c d ", 2},
      {"three, before the third", {"c", "b", "d"}, "b c d ", 2},
      {"three, third exhausted", {"c", "b", ""}, "b c - ", 2},
      {"three, itself exhausted", {"", "b", ""}, "b - - ", 2},
      {"many, to the middle", {"e", "a", "c", "d", "f", "g"}, "a c d e f g ", 2},
      {"many, to the end", {"z", "a", "b", "c", "d"}, "a b c d z ", 2},
      {"many, before exhausted", {"m", "a", "b", "", ""}, "a b m - - ", 2},
      {"many, itself exhausted", {"", "a", "b", "c", ""}, "a b c - - ", 2},
      {"many, equal keys", {"c", "a", "c", "c", "d"}, "a c c c d ", 2},
      {"many, not above the next", {"a", "a", "b", "c"}, "a a b c ", 1},
  };
  for (const Case &c : cases) {
    std::vector<SortPipe> v = e.pipes(c.in);
    resort_pipes(&e.idx, v);
    EXPECT_EQ(keys_of(v), c.want) << c.id;
    EXPECT_EQ(reinterpret_cast<intptr_t>(v[0].pipe), c.first) << c.id;
  }
}

// Merging sorted streams by always taking pipe 0 yields every row once,
// in key order.
TEST(BmpBuildPipes, MergeOfSortedStreams) {
  PipeEnv e;
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    int n = 1 + (int)(rng() % 7);
    std::vector<std::vector<std::string>> streams((size_t)n);
    std::vector<std::string> all;
    for (auto &s : streams) {
      int len = (int)(rng() % 30);
      for (int i = 0; i < len; ++i) s.push_back(std::string(1, (char)('a' + rng() % 20)));
      std::sort(s.begin(), s.end());
      all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<size_t> at((size_t)n, 0);
    std::vector<SortPipe> v;
    for (int i = 0; i < n; ++i)
      v.push_back(e.pipe(streams[(size_t)i].empty() ? "" : streams[(size_t)i][0], i + 1));
    int pivot = 2;
    if (n > 1) QuickSort(v, 0, n - 1, pivot, &e.idx);
    std::vector<std::string> got;
    while (v[0].row) {
      got.push_back(key_at(v[0]));
      size_t s = (size_t)(reinterpret_cast<intptr_t>(v[0].pipe) - 1);
      ++at[s];
      v[0] = e.pipe(at[s] < streams[s].size() ? streams[s][at[s]] : "", (intptr_t)s + 1);
      resort_pipes(&e.idx, v);
    }
    EXPECT_EQ(got, all) << "round " << round;
  }
}
