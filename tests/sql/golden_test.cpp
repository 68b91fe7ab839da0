// Golden tree dumps: every statement of tests/sql/golden/*.sql (separated
// by blank lines) is parsed on its own and its tree dump (node_dump.h),
// recorded errors and outcome are compared with the file's .out twin.
// Set ZAMO_UPDATE_GOLDEN=1 to rewrite the .out files after reviewing a
// change of the dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "parse_util.h"

namespace {

std::string render(const std::string &stmt) {
  ParseOutcome r = parse_sql(stmt.c_str());
  std::string out = "==== " + stmt + "\n";
  if (r.raised) out += "!! error " + std::to_string(r.raised) + "\n";
  for (const RecordedErr &e : r.errors)
    out += "!! recorded " + std::to_string(e.code) + " L" + std::to_string((e.pos >> 16) + 1) +
           " C" + std::to_string((e.pos & 0xFFFF) + 1) + " " + e.text + "\n";
  out += r.dump;
  return out;
}

class GoldenTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

}  // namespace

TEST_F(GoldenTest, Dumps_MatchCorpus) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(ZAMO_SQL_TEST_DIR) / "golden";
  bool update = getenv("ZAMO_UPDATE_GOLDEN") != nullptr;
  int files = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".sql") continue;
    ++files;
    std::string got;
    for (const std::string &stmt : split_statements(read_file(entry.path().string())))
      got += render(stmt);
    fs::path expect_path = entry.path();
    expect_path.replace_extension(".out");
    if (update) {
      write_file(expect_path.string(), got);
      continue;
    }
    std::string expect = read_file(expect_path.string());
    if (got == expect) continue;
    // Report the first differing statement block.
    std::istringstream a(got), b(expect);
    std::string la, lb;
    int line = 0;
    while (true) {
      bool ga = (bool)std::getline(a, la), gb = (bool)std::getline(b, lb);
      ++line;
      if (!ga && !gb) break;
      if (la != lb || ga != gb) {
        ADD_FAILURE() << entry.path().filename() << " line " << line << "\n  got:    " << la
                      << "\n  expect: " << lb;
        break;
      }
    }
  }
  EXPECT_GT(files, 0) << "no corpus in " << dir;
}
