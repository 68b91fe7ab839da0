// The torture node's table load, switched on from the environment:
//
//   ZAMO_TORTURE_TABLES       -1 off (default); 0 the verify below only;
//                             1 the verify, then the work
//   ZAMO_TORTURE_TABLE_BOOK   file of the TAB lines of earlier rounds
//
// The work, as user SYSDBA through the server's internal SQL: makes the
// tables TL_A (a primary key and a unique index over several column
// kinds) and TL_BIG (TABLE_ROWS rows) once, then drops the whole of TL_A
// inside a transaction that rolls back, and then creates and drops
// indexes on TL_BIG one after another until it is killed, so that a kill
// lands inside an index build most of the time.
//
// Lines (each printed once what it says is committed):
//   TAB D <table> <descriptor>    the table as its creator has it open
//   TAB X <table> <index>         an index build is about to start
//   TAB C <table> <index>         that build committed
//   TAB Y <table> <index>         its drop is about to start
//   TAB R <table> <index>         that drop committed
//   TAB ROLLBACK OK <table>       a rolled-back drop left the table whole
// The book keeps the last D line per table and the last X/C/Y/R line.
//
// The verify, before any work, opens every booked table twice: the first
// open builds the record from the catalog (cold), the second answers the
// cached record (warm, the same record). Both descriptors must equal the
// booked one. The index of the last X/C/Y/R line must be, for C, open,
// usable and holding one entry per row; for R, gone from the catalog; for
// X or Y (killed during its build or drop), either of the two. Prints "TABLE VERIFY
// FAIL <what>" per finding, "TABLE VERIFY PASSED <n>" when none, and
// "TABLE VERIFY DONE" last.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace torture {

inline constexpr int TABLE_ROWS = 16384;

// The last line of each kind from a text (complete lines only).
class TableBook {
 public:
  void add(const std::string &text) {
    for (size_t at = 0, nl; (at = text.find("TAB ", at)) != std::string::npos; at = nl + 1) {
      if ((nl = text.find('\n', at)) == std::string::npos) break;
      std::string line = text.substr(at, nl - at);
      if (line.size() < 7 || line[5] != ' ') continue;
      if (line[4] == 'D') {
        size_t sp = line.find(' ', 6);
        if (sp != std::string::npos) descs_[line.substr(6, sp - 6)] = line.substr(sp + 1);
      } else if (line[4] == 'X' || line[4] == 'C' || line[4] == 'Y' || line[4] == 'R') {
        index_ = line.substr(4);
      }
    }
  }
  std::string text() const {
    std::string out;
    for (const auto &[t, d] : descs_) out += "TAB D " + t + " " + d + "\n";
    if (!index_.empty()) out += "TAB " + index_ + "\n";
    return out;
  }
  const std::map<std::string, std::string> &descs() const { return descs_; }
  // "X|C|Y|R <table> <index>", or empty.
  const std::string &index() const { return index_; }

 private:
  std::map<std::string, std::string> descs_;
  std::string index_;
};

// Verifies (when the load is on), then starts the work thread and
// returns. Runs on a thread with a record (NodeThd).
void run_table_load(uint64_t round);

}  // namespace torture
