// The SQL load of the SQL-level crash torture (sql_torture_test.cpp) and
// its check after a restart, over the suite's client (common/zm_client.h).
//
// The tables, made once per data home (sqlt_setup):
//   BANK  (ID, BAL, TAG)   accounts with a fixed total; ID primary key,
//                          index BANK_BAL on the balance that transfers move
//   TLOG  (CID, SEQ, KIND, A, B, AMT, PAD)  one row per transaction of a
//                          client, unique index TLOG_KEY on (CID, SEQ)
//   OWN   (ID, CID, U, V, PAD)  rows each client owns: updated, deleted and
//                          inserted again; ID primary key, unique OWN_U on U
//                          (changed), index OWN_V on V (changed)
//   STILL (ID, V)          filled once and never changed again
//
// Each client thread runs explicit transactions (sqlt_client_loop): a
// transfer between two accounts (with a savepoint and, half the time, a
// ROLLBACK TO it), a change of its own rows (inserts, updates of the
// unique and the indexed column, deletes, a delete and insert of one key,
// with a savepoint), or an append with a row that a ROLLBACK TO takes
// back; one in eight ends in ROLLBACK. Every transaction writes its TLOG
// row, so the check knows which transactions committed. What the client
// saw acknowledged is booked in its `SqltBook`; the one transaction whose
// COMMIT got no answer stays open in the book until the check settles it.
//
// The check (sqlt_check), on one session after a restart: every table is
// read whole by a full scan, every index path returns what the full scan
// returns, unique keys are unique, every acknowledged commit is there,
// nothing rolled back is, no transaction is partly visible (the balances
// agree with the transfer rows, the own rows with the book), the bank
// total holds, STILL is as made. Each finding has a class (SqltClass).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

class ZmClient;

namespace sqlt {

constexpr int ACCOUNTS = 32;
constexpr int64_t OPENING = 1000;   // each account's balance at the start
constexpr int OWN_IDS = 24;         // ids a client owns: cid * 1000 + [0, OWN_IDS)
constexpr int STILL_ROWS = 300;

enum TxnKind { XFER = 1, OWN = 2, APPEND = 3, GHOST = 9 };

// The classes of findings, for counting broken rounds.
enum SqltClass {
  IDX_MISSING,      // an index path misses rows the full scan returns
  IDX_EXTRA,        // an index path returns rows the full scan does not
  READ_565,         // a read failed with error 565 (before image lost)
  READ_ERROR,       // a read failed with another error
  DUP_KEY,          // two visible rows for one unique key
  LOST_COMMIT,      // an acknowledged commit is missing
  ROLLED_BACK,      // a rolled-back change is visible
  PARTIAL,          // a transaction partly visible (balances, own rows)
  OTHER,
  CLASS_COUNT
};
const char *class_name(SqltClass c);

struct OwnRow {
  int64_t u = 0, v = 0;
  std::string pad;
  bool operator==(const OwnRow &o) const { return u == o.u && v == o.v && pad == o.pad; }
};
using OwnRows = std::map<int64_t, OwnRow>;   // by id

// What one client knows of its own work.
struct SqltBook {
  int cid = 0;
  int64_t next_seq = 1;
  int64_t next_u = 0;                  // unique values: cid * 10^7 + counter
  std::set<int64_t> acked;             // TLOG seqs whose COMMIT was answered
  std::set<int64_t> gone;              // seqs rolled back: never visible
  OwnRows own;                         // the committed own rows
  // The transaction in flight when the server went away: committed only
  // if its COMMIT was sent; `open_own` is its own rows after it.
  bool open = false, commit_sent = false;
  int64_t open_seq = 0;
  int open_kind = 0;
  OwnRows open_own;
  std::vector<std::string> open_sql;   // its statements, for the study of a broken round
  uint64_t commits = 0, rollbacks = 0, errors = 0;
  std::map<int, uint64_t> error_codes;   // statements refused, by error number
  std::vector<std::string> anomalies;    // counts the book contradicts, for the check
  explicit SqltBook(int c = 0) : cid(c), next_u((int64_t)c * 10000000) {}
};

// The books of all clients of one data home.
struct SqltBooks {
  std::vector<SqltBook> clients;
  void reset(int n) {
    clients.clear();
    for (int i = 0; i < n; ++i) clients.emplace_back(i);
  }
};

// Makes the tables, the accounts and STILL; false with the reason.
bool sqlt_setup(ZmClient &c, std::string *why);

// One client's transactions until `stop` or its connection breaks.
// `seed` draws its choices.
void sqlt_client_loop(ZmClient &c, SqltBook &book, uint64_t seed, const std::atomic<bool> &stop);

struct SqltFinding {
  SqltClass cls;
  std::string text;
};

// A table's rows as a full scan and an index path return them: each row
// its columns joined by spaces.
struct PathDiff {
  std::vector<std::string> missing, extra;   // from the index path
};
PathDiff diff_paths(std::vector<std::string> full, std::vector<std::string> idx);

// The check after a restart; settles each open transaction into its
// book (committed or gone) when nothing was found.
std::vector<SqltFinding> sqlt_check(ZmClient &c, SqltBooks &books);

}  // namespace sqlt
