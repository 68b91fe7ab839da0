// The text-token built-ins over a small dictionary: every occurrence with
// its offset (TOKENS1) and each distinct word with its count (TOKENS2),
// appended after what the collection holds; a word over 8 bytes in its own
// buffer; a text without dictionary words, an unknown dictionary and a
// NULL text append nothing; a collection that is not a nested table is
// refused.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_tokens.h"
#include "pl/values/coll_append.h"
#include "pl_run_env.h"
#include "storage/ftidx/voc.h"

namespace {

struct Tok {
  std::string word;
  int32_t second, len;
  bool operator==(const Tok &o) const { return word == o.word && second == o.second && len == o.len; }
};

class BldinTokensTest : public PlRunTest {
 protected:
  void SetUp() override {
    PlRunTest::SetUp();
    mkdir("XVOCA", 0770);
    std::ofstream("XVOCA/" + dict_ + ".TXT", std::ios::binary) << "cat\ndog\nelephants\n";
    compile_vocable_table(dict_.c_str(), false);
  }
  // A directory of this process's own: ctest runs the cases side by side,
  // and one case's clean-up removed the shared XVOCA between another's
  // mkdir and its write.
  TempDir dir_;
  const std::string dict_ = "tok" + std::to_string(getpid());
  const char *dict() const { return dict_.c_str(); }
  // Calls one handler with name, text (null: NULL) and the collection cell.
  void call(void (*fn)(ZMVar *, ZMVar *), const char *name, const char *text, ZMVar *coll) {
    ZMVar args[4]{}, res{};
    if (name) SetData(&args[0], name, (uint32_t)strlen(name));
    if (text) SetData(&args[1], text, (uint32_t)strlen(text));
    args[2] = *coll;
    args[2].cap &= ~CF_OWNS_OBJECT;
    var_set_scalar<int32_t>(&args[3], VOC_LONGEST);
    fn(args, &res);
    var_release(&args[0]);
    var_release(&args[1]);
  }
  static std::vector<Tok> toks(PlsTab *t) {
    std::vector<Tok> out;
    for (int32_t i = 1; i <= t->extent; ++i) {
      auto *r = (Record *)tab_slot(t, i)->data.ptr;
      out.push_back({std::string(var_ptr(&r->vals[0]), var_len(&r->vals[0])), r->vals[1].data.i4,
                     r->vals[2].data.i4});
      EXPECT_TRUE(var_is_null(&r->vals[3]));
    }
    return out;
  }
};

TEST_F(BldinTokensTest, OccurrencesAndCounts) {
  PlsTab *t = make_pls_tab(-1, false, TID_RECORD);
  ZMVar cell{};
  set_obj_cell(&cell, t, false);
  call(ctx_doc_tokens1, dict(), "cat dog cat cat", &cell);
  EXPECT_EQ(toks(t), (std::vector<Tok>{{"cat", 0, 3}, {"dog", 4, 3}, {"cat", 8, 3}, {"cat", 12, 3}}));
  // A second call appends after the first; a 9-byte word has its own buffer.
  call(ctx_doc_tokens1, dict(), "elephants", &cell);
  ASSERT_EQ(t->extent, 5);
  auto *r = (Record *)tab_slot(t, 5)->data.ptr;
  EXPECT_EQ(std::string(var_ptr(&r->vals[0]), var_len(&r->vals[0])), "elephants");
  EXPECT_TRUE(r->vals[0].len & VF_OUT_OF_LINE);
  // Nothing for: no dictionary word, an unknown dictionary, NULL name or text.
  call(ctx_doc_tokens1, dict(), "zzz qqq", &cell);
  call(ctx_doc_tokens1, "nosuchdict", "cat", &cell);
  call(ctx_doc_tokens1, nullptr, "cat", &cell);
  call(ctx_doc_tokens1, dict(), nullptr, &cell);
  EXPECT_EQ(t->extent, 5);

  PlsTab *d = make_pls_tab(-1, false, TID_RECORD);
  ZMVar dcell{};
  set_obj_cell(&dcell, d, false);
  call(ctx_doc_tokens2, dict(), "cat dog cat cat", &dcell);
  std::vector<Tok> got = toks(d);
  std::sort(got.begin(), got.end(), [](const Tok &a, const Tok &b) { return a.word < b.word; });
  EXPECT_EQ(got, (std::vector<Tok>{{"cat", 3, 3}, {"dog", 1, 3}}));
  free_obj(t);
  free_obj(d);
}

TEST_F(BldinTokensTest, OnlyNestedTables) {
  PlsVarray *v = make_pls_varray(10, false, TID_RECORD);
  ZMVar cell{};
  set_obj_cell(&cell, v, false);
  int no = 0;
  try {
    call(ctx_doc_tokens1, dict(), "cat", &cell);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, 1258);
  EXPECT_EQ(v->extent, 0);
  clear_error();
  free_obj(v);
}

}  // namespace
