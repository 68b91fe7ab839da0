// Randomised robustness of the lexer and parser in the normal test run:
// the golden corpus, mutated with a fixed seed (byte flips, cut and copied
// ranges, inserted tokens, splices), goes through the parser with each
// character set. Every text ends right before a page that may not be read,
// so a read past its terminating zero faults. Nothing may crash; a text
// either parses or fails with a numbered error. Long inputs check that no
// construct costs more than linear time or exhausts the C stack.
// (The libFuzzer target sql/fuzz/parse_fuzz.cpp does the same unguided by
// seeds when clang is available.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "parse_util.h"

namespace {

// A text copied so that its terminating zero is the last readable byte.
class GuardedText {
 public:
  explicit GuardedText(const std::string &s) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t need = s.size() + 1;
    size_t data_pages = (need + page - 1) / page;
    size_ = (data_pages + 1) * page;
    base_ = (char *)mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) abort();
    mprotect(base_ + data_pages * page, page, PROT_NONE);
    text_ = base_ + data_pages * page - need;
    memcpy(text_, s.data(), s.size());
    text_[s.size()] = 0;
  }
  ~GuardedText() { munmap(base_, size_); }
  const char *c_str() const { return text_; }

 private:
  char *base_;
  char *text_;
  size_t size_;
};

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  namespace fs = std::filesystem;
  for (const auto &entry : fs::directory_iterator(fs::path(ZAMO_SQL_TEST_DIR) / "golden")) {
    if (entry.path().extension() != ".sql") continue;
    std::istringstream in(read_file(entry.path().string()));
    std::string line, cur;
    while (std::getline(in, line)) {
      if (line.empty()) {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else {
        cur += (cur.empty() ? "" : "\n") + line;
      }
    }
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

const char *const kPieces[] = {
    "'", "\"", "`", "''", "/*", "*/", "/*+", "--", "\n", "(+)", "q'[", "q'!", "X'", "N'",
    "..", "...", "1e", "1.", ".5", "1234567890", "::", ":=", "(", ")", ",", ";", "%", "?",
    ":", ":1", "@", "SELECT", "FROM", "WHERE", "UNION", "JOIN", "PARALLEL", "DOUBLE",
    "PRECISION", "ACCOUNT", "REVERSE", "IN", "NOT", "NULL", "CASE", "END", "INTERVAL",
    "DAY", "TO", "SECOND", "(1)", "(1,2)", "\xA1", "\xA1\xA1", "\xE5\x90\x8D", "\xC3",
    "\x81", "\x01", "\x7f", "\xff", " ", "*", "=", "<>", "||", "OVER", "ROWS", "BETWEEN",
    "CONTAINS", "OVERLAPS", "TABLE", "CREATE", "ALTER", "PARTITION", "DEFAULT", "CHECK",
};

std::string mutate(std::mt19937 &rng, const std::vector<std::string> &seeds, std::string s) {
  auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
  int rounds = 1 + (int)pick(4);
  for (int r = 0; r < rounds; ++r) {
    size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:  // overwrite a byte (never with the terminating zero)
        if (!s.empty()) s[pick(s.size())] = (char)(1 + pick(255));
        break;
      case 1:  // cut a range
        s.erase(at, pick(16));
        break;
      case 2:  // copy a range
        if (!s.empty()) {
          size_t from = pick(s.size());
          s.insert(at, s.substr(from, pick(24)));
        }
        break;
      case 3:  // insert a token
        s.insert(at, kPieces[pick(sizeof kPieces / sizeof kPieces[0])]);
        break;
      case 4:  // truncate
        s.resize(at);
        break;
      default:  // splice another statement in
        s.insert(at, seeds[pick(seeds.size())].substr(0, pick(60)));
        break;
    }
  }
  return s;
}

// Parses a guarded text in a context of its own, released afterwards.
void parse_guarded(const std::string &text, const CharSet *cs) {
  GuardedText g(text);
  BinMem mem;
  init_bin_mem(&mem, 64 * 1024, false, nullptr);
  MemCtx *saved = curr_thd->curr_mem;
  curr_thd->curr_mem = &mem;
  ParseOutcome r = parse_sql(g.c_str(), cs);
  curr_thd->curr_mem = saved;
  EXPECT_TRUE(r.raised == 0 || r.raised == ERR_PARSE || (r.raised >= 584 && r.raised <= 593) ||
              r.raised == ERR_BIT_STR || r.raised == 1011)
      << "unexpected error " << r.raised << " for: " << text;
  if (r.rc == 0 && r.stmts) {
    EXPECT_FALSE(r.dump.empty());
  }
  clear_error();
  mem.clear(&mem);
}

class ParseFuzzTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

}  // namespace

TEST_F(ParseFuzzTest, MutatedCorpus_NeverCrashesOrReadsPastText) {
  std::vector<std::string> seeds = corpus();
  ASSERT_FALSE(seeds.empty());
  const CharSet *sets[] = {nullptr, &zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci};
  std::mt19937 rng(20240611);
  for (int i = 0; i < 30000; ++i) {
    const std::string &seed = seeds[rng() % seeds.size()];
    std::string text = mutate(rng, seeds, seed);
    parse_guarded(text, sets[i % 3]);
    if (HasFailure()) break;
  }
  // The unmutated corpus parses with each set too.
  for (const std::string &s : seeds)
    for (const CharSet *cs : sets) parse_guarded(s, cs);
}

TEST_F(ParseFuzzTest, LongInputs_LinearAndWithinStack) {
  struct Case {
    const char *id;
    std::string text;
    bool ok;
  } cases[] = {
      {"dotted name", "SELECT a" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += ".a"; return s; }(), true},
      {"call chain", "SELECT f" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "()"; return s; }(), true},
      {"adjacent literals", "SELECT " + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "'ab' "; return s; }(), true},
      {"long sum", "SELECT 1" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "+1"; return s; }(), true},
      {"long IN list", "WHERE x IN (1" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += ",1"; return s; }() + ")", true},
      {"long row compare", "WHERE (a, a" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += ",a"; return s; }() +
                               ") = (b, b" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += ",b"; return s; }() + ")", true},
      {"long qualified table name", "DROP TABLE a" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += ".a"; return s; }(), false},
      {"many statements", [] { std::string s; for (int i = 0; i < 50000; ++i) s += "SELECT 1;"; return s; }(), true},
      {"many bad statements", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "SELECT FROM;"; return s; }(), false},
      {"deep NOT", "WHERE " + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "NOT "; return s; }() + "x", true},
  };
  for (const Case &c : cases) {
    BinMem mem;
    init_bin_mem(&mem, 1 << 20, false, nullptr);
    curr_thd->curr_mem = &mem;
    ParseOutcome r = parse_sql(c.text.c_str());
    curr_thd->curr_mem = &thd_->own_mem;
    EXPECT_EQ(r.raised == 0, c.ok) << c.id << " raised " << r.raised;
    clear_error();
    mem.clear(&mem);
  }
}
