// The SQL torture's load and check; see sql_torture.h.
#include "server/sql_torture.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "common/zm_client.h"

namespace sqlt {

// Loads four tables with random transactions over client connections, then reads them back and
// reports each disagreement as a classed finding. The shared state is each client's book: a
// transaction is noted there before it is sent, and its expected effect is taken over once COMMIT
// is answered. Setup comes first, then the client loops, then the check, which compares index
// reads with full scans and the tables with the books. A connection lost during COMMIT leaves the
// outcome open. A check without findings settles that from the log table, and it must come before
// the client's next transaction overwrites the open entry.
const char *class_name(SqltClass c) {
  static const char *const names[CLASS_COUNT] = {"index missing rows", "index extra rows", "error 565",
                                                 "read error",         "duplicate unique key", "lost commit",
                                                 "rolled-back visible", "partial transaction", "other"};
  return c >= 0 && c < CLASS_COUNT ? names[c] : "?";
}

namespace {

// REFUSED leaves the connection usable, so a ROLLBACK can follow; after BROKEN nothing more can be
// sent and the book entry stays open.
enum Step { DONE, REFUSED, BROKEN };

// Error 565 of the error table ("拷贝前像失败,数据快照被覆盖": a row's
// before image could not be read) as the client sees its number.
constexpr int E_BI_LOST_CODE = 14014;

// Pads make rows of several dozen bytes, so the tables span many blocks
// and their indexes split.
std::string filler(int64_t seq) { return std::string(24 + (size_t)(seq % 17), (char)('a' + seq % 26)); }
// The text depends on kind and seq alone, so check_books can rebuild it for any row it reads. Seq
// 30, for example, ends in 24 + 13 = 37 letters 'e'. It must hold no blank, because split_row cuts
// rows at blanks.
std::string tlog_pad(int kind, int64_t seq) {
  return (kind == GHOST ? std::string("ghost") : "t" + std::to_string(kind) + "-" + std::to_string(seq)) + filler(seq);
}
// Seq and op together make each written value distinct, so a row left at an older change differs
// from the book. No blanks here either, for split_row.
std::string own_pad(int64_t seq, int op) { return "o" + std::to_string(seq) + "-" + std::to_string(op) + filler(seq); }
// Blanks do no harm here: STILL rows are compared whole, and only their first word is taken as a
// key.
std::string still_v(int id) { return "still row " + std::to_string(id) + filler(id); }

// The INSERT names no columns, so the values must keep the order of CREATE TABLE tlog, which
// check_books also relies on. The pad holds no quote and needs no escaping.
std::string tlog_insert(int cid, int64_t seq, int kind, int64_t a, int64_t b, int64_t amt) {
  return "INSERT INTO tlog VALUES (" + std::to_string(cid) + ", " + std::to_string(seq) + ", " + std::to_string(kind) +
         ", " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(amt) + ", '" +
         tlog_pad(kind, seq) + "')";
}

// Runs a single transaction and is then dropped; what must outlast it, the counters and the
// expected rows, is in the book.
class Txn {
 public:
  Txn(ZmClient &c, SqltBook &b, std::mt19937_64 &rng) : c_(c), b_(b), rng_(rng) {}

  // One transaction; false when the connection broke (the book keeps it
  // open for the check).
  bool run() {
    // The number is used up even if the transaction fails, so a seq in `gone` cannot come back as
    // a valid commit. Gaps in TLOG are therefore normal.
    seq_ = b_.next_seq++;
    // The entry is opened before BEGIN is sent, so a break at any later statement finds it in the
    // book.
    b_.open = true;
    b_.commit_sent = false;
    b_.open_seq = seq_;
    b_.open_own.clear();
    b_.open_sql.clear();
    // Of the 20 values, 0 to 7 give a transfer, 8 to 14 changes of own rows and 15 to 19 an
    // append.
    uint64_t pick = rng_() % 20;
    b_.open_kind = pick < 8 ? XFER : pick < 15 ? OWN : APPEND;
    Step s = step("BEGIN");
    if (s == DONE) s = b_.open_kind == XFER ? transfer() : b_.open_kind == OWN ? own() : append();
    if (s != DONE) return give_up(s);
    // One transaction in eight is rolled back on purpose. It is booked as gone before ROLLBACK is
    // sent: no COMMIT went out, so its rows may not appear even if the connection breaks here.
    if (rng_() % 8 == 0) {
      b_.gone.insert(seq_);
      b_.open = false;
      ++b_.rollbacks;
      return step("ROLLBACK") != BROKEN;
    }
    // Set before the request goes out, since the server may commit without its answer arriving.
    // Set afterwards, a break would make a committed transaction look like one that never asked to
    // commit.
    b_.commit_sent = true;
    b_.open_sql.push_back("COMMIT");
    ZmResult r = c_.exec("COMMIT");
    // The outcome is unknown, so the entry stays open with commit_sent true, and the check accepts
    // either result.
    if (r.code == -1 || !c_.connected()) return false;
    b_.open = false;
    if (r.code != 0) {
      // Refused: nothing of it may be seen.
      ++b_.error_codes[r.code];
      b_.gone.insert(seq_);
      ++b_.errors;
      return true;
    }
    b_.acked.insert(seq_);
    // The expected own rows move forward only on an acknowledged COMMIT; any other end leaves the
    // previous state as the one to find.
    if (b_.open_kind == OWN) b_.own = b_.open_own;
    ++b_.commits;
    return true;
  }

 private:
  // A statement inside the transaction: REFUSED when the server answered
  // with an error (booked by number) or, `want` >= 0, with a count other
  // than `want` (an anomaly: the book knows which rows are there), BROKEN
  // when the connection is gone.
  Step step(const std::string &sql, int64_t want = -1) {
    // Noted before sending, so after a break the last entry is the statement that was under way.
    b_.open_sql.push_back(sql);
    ZmResult r = c_.exec(sql);
    if (r.code == -1 || !c_.connected()) return BROKEN;
    if (r.code != 0) {
      ++b_.error_codes[r.code];
      return REFUSED;
    }
    // An UPDATE or DELETE by key passes 1. A count of 0 then means that a row the book holds was
    // not found, which the check later reports even though the server gave no error.
    if (want >= 0 && r.count != want) {
      b_.anomalies.push_back(sql + ": count " + std::to_string(r.count));
      return REFUSED;
    }
    return DONE;
  }

  // A refused statement takes the whole transaction back.
  bool give_up(Step s) {
    // The entry is left open with commit_sent false, so settle files it under `gone`.
    if (s == BROKEN) return false;
    ++b_.errors;
    b_.gone.insert(seq_);
    b_.open = false;
    return step("ROLLBACK") != BROKEN;
  }

  // Account lo pays amt to hi; the two rows are locked in id order, so
  // transfers never deadlock. Half of them move a second amount after a
  // savepoint, and half of those take it back.
  Step transfer() {
    // b is a plus 1 to ACCOUNTS - 1, wrapped round, so the two differ. With 10 accounts, a = 7 and
    // a second draw of 5 give 13 mod 10 = 3. ACCOUNTS must be at least 2, or the modulus is zero.
    int64_t a = (int64_t)(rng_() % ACCOUNTS), b = (a + 1 + (int64_t)(rng_() % (ACCOUNTS - 1))) % ACCOUNTS;
    int64_t lo = std::min(a, b), hi = std::max(a, b);
    // The amount may be negative, so the blank after the minus sign matters: "bal - -5" is
    // arithmetic, while "--" would begin an SQL comment.
    auto move = [&](int64_t amt) {
      Step s = step("UPDATE bank SET bal = bal - " + std::to_string(amt) + ", tag = " + std::to_string(seq_) +
                                " WHERE id = " + std::to_string(lo),
                        1);
      if (s != DONE) return s;
      return step("UPDATE bank SET bal = bal + " + std::to_string(amt) + ", tag = " + std::to_string(seq_) +
                          " WHERE id = " + std::to_string(hi),
                      1);
    };
    // From -49 to 49. A negative amount moves money from hi to lo while the locking order stays
    // the same.
    int64_t total = (int64_t)(rng_() % 99) - 49;
    Step s = move(total);
    if (s == DONE && rng_() % 2) {
      int64_t more = (int64_t)(rng_() % 99) - 49;
      s = step("SAVEPOINT s1");
      if (s == DONE) s = move(more);
      // The total must be the net amount, as the check recomputes balances from it. After 30 and
      // then -10, the log says 20 if the second move stays and 30 if it is taken back.
      if (s == DONE && rng_() % 2)
        s = step("ROLLBACK TO SAVEPOINT s1");
      else
        total += more;
    }
    // Logged in the same transaction as the updates, so log and balances become visible together
    // or not at all.
    if (s == DONE) s = step(tlog_insert(b_.cid, seq_, XFER, lo, hi, total));
    return s;
  }

  // 1 to 4 changes of the client's own rows, a savepoint before one of
  // them and, half the time, a ROLLBACK TO it.
  Step own() {
    // The changes are made to a copy; the book's own rows stay as they were until COMMIT is
    // acknowledged.
    OwnRows state = b_.own, at_savepoint;
    // sp runs from 0 to n, and sp == n means that no savepoint is set.
    int n = 1 + (int)(rng_() % 4), sp = (int)(rng_() % (uint64_t)(n + 1));
    Step s = DONE;
    for (int i = 0; i < n && s == DONE; ++i) {
      if (i == sp) {
        s = step("SAVEPOINT s2");
        // Copied before change i is applied, to match what the server goes back to. With n = 3 and
        // sp = 1, change 0 survives a ROLLBACK TO and changes 1 and 2 do not.
        at_savepoint = state;
        if (s != DONE) break;
      }
      // Each client keeps to its own range, client 2 starting at 2000, so clients do not meet on a
      // primary key as long as OWN_IDS is at most 1000.
      int64_t id = (int64_t)b_.cid * 1000 + (int64_t)(rng_() % OWN_IDS);
      std::string ids = std::to_string(id);
      int64_t v = (int64_t)(rng_() % 2000) - 1000;
      auto it = state.find(id);
      // Takes a new u each time, and the counter does not go back on a rollback, so a value that
      // was taken back is not used again by this client.
      auto insert = [&] {
        OwnRow row{b_.next_u++, v, own_pad(seq_, i)};
        state[id] = row;
        return step("INSERT INTO own VALUES (" + ids + ", " + std::to_string(b_.cid) + ", " +
                                std::to_string(row.u) + ", " + std::to_string(v) + ", '" + row.pad + "')");
      };
      // Without a row at this id, an update or delete would count 0, so an insert is the only
      // valid change.
      if (it == state.end()) {
        s = insert();
        continue;
      }
      switch (rng_() % 4) {
        case 0:
          // Changes v and the pad but keeps u, so OWN_V gets work while the unique index keeps its
          // key.
          it->second.v = v;
          it->second.pad = own_pad(seq_, i);
          s = step("UPDATE own SET v = " + std::to_string(v) + ", pad = '" + it->second.pad + "' WHERE id = " + ids,
                       1);
          break;
        case 1:
          // The reverse of the case above: u moves to a fresh value, which gives OWN_U a new key,
          // and the pad stays as it was.
          it->second.u = b_.next_u++;
          it->second.v = v;
          s = step("UPDATE own SET u = " + std::to_string(it->second.u) + ", v = " + std::to_string(v) +
                           " WHERE id = " + ids,
                       1);
          break;
        case 2:
          state.erase(it);
          s = step("DELETE FROM own WHERE id = " + ids, 1);
          break;
        default:
          // The same key gone and back in one transaction.
          state.erase(it);
          // The row comes back with the same id but a new u, so the primary key sees the same key
          // again and OWN_U a different one.
          s = step("DELETE FROM own WHERE id = " + ids, 1);
          if (s == DONE) s = insert();
          break;
      }
    }
    // sp < n makes sure s2 was really set. Otherwise the savepoint is simply left in place and all
    // changes stand.
    if (s == DONE && sp < n && rng_() % 2) {
      s = step("ROLLBACK TO SAVEPOINT s2");
      state = at_savepoint;
    }
    if (s == DONE) s = step(tlog_insert(b_.cid, seq_, OWN, n, 0, 0));
    // After a failed step this may include a change the server refused. That has no effect,
    // because open_own is read only once COMMIT has been sent.
    b_.open_own = std::move(state);
    return s;
  }

  // The transaction's row, then after a savepoint a ghost row and a
  // change of its row, both taken back by ROLLBACK TO.
  Step append() {
    Step s = step(tlog_insert(b_.cid, seq_, APPEND, 0, 0, 0));
    if (s == DONE) s = step("SAVEPOINT s3");
    if (s != DONE) return s;
    // The ghost gets a seq of its own and is booked as gone before its INSERT is sent, so seeing
    // it later counts as a rolled-back change at any point of failure.
    int64_t ghost = b_.next_seq++;
    b_.gone.insert(ghost);
    s = step(tlog_insert(b_.cid, ghost, GHOST, 0, 0, 0));
    // The bare 'ghost' has no filler, so it equals no tlog_pad result: if this update survives,
    // check_books reports the row.
    if (s == DONE)
      s = step("UPDATE tlog SET pad = 'ghost' WHERE cid = " + std::to_string(b_.cid) + " AND seq = " + std::to_string(seq_),
                   1);
    if (s == DONE) s = step("ROLLBACK TO SAVEPOINT s3");
    return s;
  }

  ZmClient &c_;
  SqltBook &b_;
  std::mt19937_64 &rng_;
  // Kept apart from next_seq, which append moves on once more for its ghost.
  int64_t seq_ = 0;
};

// The checked tables: the select list, the unique keys (column numbers
// in it), and the leading column of each named index.
struct TabDef {
  // Written in capitals because it is compared with the catalog's table_name, and index names with
  // index_name.
  const char *name;
  // check_books picks fields by position, so a change of order here must be made there too.
  const char *cols;
  std::vector<std::vector<int>> uniques;
  std::vector<std::pair<const char *, const char *>> indexes;   // name, leading column; the primary key's is found
  const char *pk_col;                                             // nullptr: none
};

// OWN's {0} and {2} stand for id and u. Table names must differ, since run() counts the tables it
// read by name.
const std::vector<TabDef> &tab_defs() {
  static const std::vector<TabDef> defs = {
      {"BANK", "id, bal, tag", {{0}}, {{"BANK_BAL", "bal"}}, "id"},
      {"TLOG", "cid, seq, kind, a, b, amt, pad", {{0, 1}}, {{"TLOG_KEY", "cid"}}, nullptr},
      {"OWN", "id, cid, u, v, pad", {{0}, {2}}, {{"OWN_U", "u"}, {"OWN_V", "v"}}, "id"},
      {"STILL", "id, v", {{0}}, {}, "id"},
  };
  return defs;
}

// Cuts at blanks, so a STILL row gives four words; only columns without blanks keep their number.
std::vector<std::string> split_row(const std::string &row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Text that is no number gives 0 instead of an exception, so an odd row ends as a finding and the
// check goes on.
int64_t num(const std::string &s) { return strtoll(s.c_str(), nullptr, 10); }

class Checker {
 public:
  Checker(ZmClient &c, SqltBooks &books) : c_(c), books_(books) {}

  std::vector<SqltFinding> run() {
    std::map<std::string, std::vector<std::string>> full;
    for (const TabDef &t : tab_defs()) {
      auto rows = read_table(t);
      // The failed read is already a finding; the other tables are still checked.
      if (!rows) continue;
      check_unique(t, *rows);
      check_paths(t, *rows);
      full[t.name] = std::move(*rows);
    }
    // With a table unread, its rows would all seem lost, so the books are compared only when every
    // table was read.
    if (full.size() == tab_defs().size()) check_books(full);
    for (SqltBook &b : books_.clients) {
      for (const std::string &a : b.anomalies) add(OTHER, "client " + std::to_string(b.cid) + " during the load: " + a);
      // Cleared once reported, so a later check with the same books does not report them again.
      b.anomalies.clear();
    }
    // The books are settled only on a clean result, which also means TLOG was read. After a
    // finding the open entries stay as evidence.
    if (found_.empty()) settle(full["TLOG"]);
    return std::move(found_);
  }

 private:
  void add(SqltClass cls, const std::string &text) { found_.push_back({cls, text}); }

  // The rows of `sql`, each its columns joined by spaces; nullopt (and a
  // finding) when the read failed.
  std::optional<std::vector<std::string>> rows_of(const std::string &sql, const std::string &what) {
    ZmResult r = c_.exec(sql);
    // A failed read returns nullopt, while an empty table is a valid read with no rows.
    if (r.code != 0) {
      add(r.code == E_BI_LOST_CODE ? READ_565 : READ_ERROR, what + " failed: " + std::to_string(r.code) + " " + r.error);
      return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
      std::string row;
      for (size_t j = 0; j < r.rows[i].size(); ++j) row += (j ? " " : "") + r.text(i, j);
      out.push_back(std::move(row));
    }
    return out;
  }

  // The plan of `sql` names `want` (a scan kind and, for an index, its name).
  void check_plan(const std::string &sql, const std::string &want) {
    // If the server ignored the hint, both reads could take the same path and their agreement
    // would prove nothing.
    ZmResult r = c_.exec("EXPLAIN " + sql);
    std::string plan;
    for (size_t i = 0; i < r.rows.size(); ++i)
      for (size_t j = 0; j < r.rows[i].size(); ++j) plan += r.text(i, j) + "\n";
    if (r.code != 0 || plan.find(want) == std::string::npos)
      add(OTHER, "the plan of " + sql + " is not " + want + ": " + std::to_string(r.code) + " " + r.error + plan);
  }

  std::optional<std::vector<std::string>> read_table(const TabDef &t) {
    std::string sql = std::string("SELECT /*+ FULL(") + t.name + ") */ " + t.cols + " FROM " + t.name;
    check_plan(sql, "SeqScan");
    return rows_of(sql, std::string("the full scan of ") + t.name);
  }

  void check_unique(const TabDef &t, const std::vector<std::string> &rows) {
    for (const std::vector<int> &key : t.uniques) {
      std::map<std::string, std::vector<const std::string *>> seen;
      for (const std::string &row : rows) {
        std::vector<std::string> f = split_row(row);
        // The blank after each column keeps keys apart: (1, 23) and (12, 3) do not both become
        // "123".
        std::string k;
        for (int col : key) k += (col < (int)f.size() ? f[(size_t)col] : "?") + " ";
        seen[k].push_back(&row);
      }
      int shown = 0;
      for (const auto &[k, with] : seen) {
        // The count goes up only for keys that occur twice or more, so at most five duplicates per
        // unique key are written out.
        if (with.size() < 2 || shown++ >= 5) continue;
        std::string text = std::string(t.name) + " key " + k + "in " + std::to_string(with.size()) + " rows:";
        for (const std::string *r : with) text += " [" + *r + "]";
        add(DUP_KEY, text);
      }
    }
  }

  // The table's indexes (the primary key's name is the server's own).
  std::vector<std::pair<std::string, std::string>> indexes_of(const TabDef &t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[name, col] : t.indexes) out.emplace_back(name, col);
    if (!t.pk_col) return out;
    auto names = rows_of(std::string("SELECT i.index_name FROM SYS_INDEXES i, SYS_TABLES t WHERE i.table_id = "
                                     "t.table_id AND t.table_name = '") +
                             t.name + "'",
                         std::string("the index names of ") + t.name);
    if (!names) return out;
    // Any index not listed in the TabDef is taken for the primary key's. A new index on a table
    // with a primary key must be listed, or it would be read with a condition on the wrong column.
    for (const std::string &n : *names)
      if (std::none_of(t.indexes.begin(), t.indexes.end(), [&](const auto &ix) { return n == ix.first; }))
        out.emplace_back(n, t.pk_col);
    return out;
  }

  void check_paths(const TabDef &t, const std::vector<std::string> &full) {
    for (const auto &entry : indexes_of(t)) {
      // Named, not bound: a lambda below uses it, which clang 14 refuses
      // for a structured binding.
      const std::string &ix = entry.first, &col = entry.second;
      // The bound is the smallest 32-bit integer, so the condition holds for every non-null value
      // and still gives the index a range. An indexed column that allowed NULL would show up as
      // missing rows.
      std::string sql = "SELECT /*+ INDEX(" + std::string(t.name) + " " + ix + ") */ " + t.cols + " FROM " + t.name +
                        " WHERE " + col + " >= -2147483648";
      check_plan(sql, "(index=" + ix + ")");
      auto rows = rows_of(sql, "the index path " + ix + " of " + t.name);
      if (!rows) continue;
      PathDiff d = diff_paths(full, std::move(*rows));
      auto show = [&](SqltClass cls, const std::vector<std::string> &rs, const char *how) {
        if (rs.empty()) return;
        std::string text = ix + " of " + t.name + " " + how + " " + std::to_string(rs.size()) + " rows:";
        for (size_t i = 0; i < rs.size() && i < 5; ++i) text += " [" + rs[i] + "]";
        add(cls, text);
      };
      show(IDX_MISSING, d.missing, "misses");
      show(IDX_EXTRA, d.extra, "has");
    }
  }

  // Acknowledged commits, rolled-back changes, whole transactions.
  void check_books(std::map<std::string, std::vector<std::string>> &full) {
    std::map<int, std::set<int64_t>> seqs;   // visible TLOG rows per client
    int64_t bal[ACCOUNTS];
    std::fill(bal, bal + ACCOUNTS, OPENING);
    for (const std::string &row : full["TLOG"]) {
      std::vector<std::string> f = split_row(row);
      if (f.size() != 7) {
        add(OTHER, "TLOG row [" + row + "]");
        continue;
      }
      int cid = (int)num(f[0]), kind = (int)num(f[2]);
      int64_t seq = num(f[1]);
      // A row must carry exactly the pad its kind and seq give; anything else is a change that
      // should have been undone.
      if (f[6] != tlog_pad(kind, seq) || kind == GHOST) add(ROLLED_BACK, "TLOG row [" + row + "]");
      seqs[cid].insert(seq);
      if (kind == XFER) {
        int64_t lo = num(f[3]), hi = num(f[4]), amt = num(f[5]);
        // The ids come from the table, so a damaged row must not index outside bal.
        if (lo >= 0 && lo < ACCOUNTS && hi >= 0 && hi < ACCOUNTS) {
          bal[lo] -= amt;
          bal[hi] += amt;
        }
      }
    }
    // The balances agree with the visible transfers.
    std::map<int64_t, std::string> accounts;
    int64_t total = 0;
    for (const std::string &row : full["BANK"]) {
      std::vector<std::string> f = split_row(row);
      accounts[num(f.at(0))] = row;
      total += num(f.at(1));
    }
    // Transfers only move money, so the sum stays ACCOUNTS * OPENING. A transfer applied by half
    // breaks it, whatever the log says.
    if (total != ACCOUNTS * OPENING) add(PARTIAL, "the bank total is " + std::to_string(total));
    for (int64_t id = 0; id < ACCOUNTS; ++id) {
      auto it = accounts.find(id);
      if (it == accounts.end()) {
        add(LOST_COMMIT, "account " + std::to_string(id) + " is gone");
      } else if (num(split_row(it->second).at(1)) != bal[id]) {
        add(PARTIAL, "account [" + it->second + "]: its transfers make " + std::to_string(bal[id]));
      }
    }
    std::map<int, OwnRows> own;
    for (const std::string &row : full["OWN"]) {
      std::vector<std::string> f = split_row(row);
      if (f.size() != 5) {
        add(OTHER, "OWN row [" + row + "]");
        continue;
      }
      own[(int)num(f[1])][num(f[0])] = OwnRow{num(f[2]), num(f[3]), f[4]};
    }
    for (const SqltBook &b : books_.clients) {
      const std::set<int64_t> &seen = seqs[b.cid];
      const std::string who = "client " + std::to_string(b.cid);
      std::vector<int64_t> lost, back, unknown;
      for (int64_t s : b.acked)
        if (!seen.count(s)) lost.push_back(s);
      for (int64_t s : seen) {
        // A visible seq is expected if acknowledged, or if it is the open one whose COMMIT was
        // sent. An open one without a sent COMMIT ends up among the unknown.
        if (b.gone.count(s)) {
          back.push_back(s);
        } else if (!b.acked.count(s) && !(b.open && b.commit_sent && s == b.open_seq)) {
          unknown.push_back(s);
        }
      }
      auto list = [](const std::vector<int64_t> &v) {
        std::string s;
        for (size_t i = 0; i < v.size() && i < 10; ++i) s += " " + std::to_string(v[i]);
        return s;
      };
      if (!lost.empty()) add(LOST_COMMIT, who + ": " + std::to_string(lost.size()) + " acknowledged seqs lost:" + list(lost));
      if (!back.empty()) add(ROLLED_BACK, who + ": rolled-back seqs visible:" + list(back));
      if (!unknown.empty()) add(OTHER, who + ": seqs never committed visible:" + list(unknown));
      // The log row decides whether an unanswered COMMIT took effect. If seq 12 is visible, all
      // its own-row changes must be there too; if not, none may be.
      bool open_done = b.open && b.commit_sent && seen.count(b.open_seq);
      const OwnRows &want = open_done && b.open_kind == OWN ? b.open_own : b.own;
      const OwnRows &got = own[b.cid];
      if (got != want) {
        std::string text = who + " own rows differ from its book" +
                           (b.open && b.commit_sent ? std::string(" (its last COMMIT unanswered, ") +
                                                          (open_done ? "committed)" : "not committed)")
                                                    : std::string()) +
                           ":";
        int shown = 0;
        // Lists up to six differing ids of the client's range. A row with an id outside it still
        // makes the maps unequal but is not listed.
        for (int64_t id = (int64_t)b.cid * 1000; id < (int64_t)b.cid * 1000 + OWN_IDS && shown < 6; ++id) {
          auto w = want.find(id), g = got.find(id);
          bool wh = w != want.end(), gh = g != got.end();
          if (wh == gh && (!wh || w->second == g->second)) continue;
          ++shown;
          text += " id " + std::to_string(id) + " book " +
                  (wh ? std::to_string(w->second.u) + "/" + std::to_string(w->second.v) + "/" + w->second.pad : "none") +
                  " table " +
                  (gh ? std::to_string(g->second.u) + "/" + std::to_string(g->second.v) + "/" + g->second.pad : "none") +
                  ";";
        }
        add(PARTIAL, text);
      }
    }
    // STILL as made.
    std::vector<std::string> still = full["STILL"], want;
    for (int id = 0; id < STILL_ROWS; ++id) want.push_back(std::to_string(id) + " " + still_v(id));
    // A changed row counts twice, as one lost and one gained.
    PathDiff d = diff_paths(want, still);
    if (!d.missing.empty() || !d.extra.empty())
      add(LOST_COMMIT, "STILL lost " + std::to_string(d.missing.size()) + " rows and gained " +
                           std::to_string(d.extra.size()));
  }

  // Each open transaction is committed or gone for good.
  void settle(const std::vector<std::string> &tlog) {
    std::set<std::pair<int, int64_t>> seen;
    for (const std::string &row : tlog) {
      std::vector<std::string> f = split_row(row);
      if (f.size() >= 2) seen.emplace((int)num(f[0]), num(f[1]));
    }
    for (SqltBook &b : books_.clients) {
      if (!b.open) continue;
      // From here on the outcome is fixed: a commit found once must be there in later checks, and
      // one found missing may not turn up.
      if (b.commit_sent && seen.count({b.cid, b.open_seq})) {
        b.acked.insert(b.open_seq);
        if (b.open_kind == OWN) b.own = b.open_own;
      } else {
        b.gone.insert(b.open_seq);
      }
      b.open = false;
    }
  }

  ZmClient &c_;
  SqltBooks &books_;
  std::vector<SqltFinding> found_;
};

}  // namespace

bool sqlt_setup(ZmClient &c, std::string *why) {
  std::vector<std::string> sqls = {
      "CREATE TABLE bank (id INTEGER PRIMARY KEY, bal INTEGER NOT NULL, tag INTEGER NOT NULL)",
      "CREATE INDEX bank_bal ON bank (bal)",
      "CREATE TABLE tlog (cid INTEGER NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL, a INTEGER NOT NULL, "
      "b INTEGER NOT NULL, amt INTEGER NOT NULL, pad VARCHAR(80))",
      "CREATE UNIQUE INDEX tlog_key ON tlog (cid, seq)",
      "CREATE TABLE own (id INTEGER PRIMARY KEY, cid INTEGER NOT NULL, u INTEGER NOT NULL, v INTEGER NOT NULL, "
      "pad VARCHAR(80))",
      "CREATE UNIQUE INDEX own_u ON own (u)",
      "CREATE INDEX own_v ON own (v)",
      "CREATE TABLE still (id INTEGER PRIMARY KEY, v VARCHAR(80))",
  };
  std::string accounts = "INSERT INTO bank VALUES ";
  // Each account starts at OPENING, the value check_books begins its recomputation with.
  for (int id = 0; id < ACCOUNTS; ++id)
    accounts += (id ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(OPENING) + ", 0)";
  sqls.push_back(accounts);
  for (int from = 0; from < STILL_ROWS; from += 100) {
    std::string ins = "INSERT INTO still VALUES ";
    for (int id = from; id < from + 100 && id < STILL_ROWS; ++id)
      ins += (id > from ? ", (" : "(") + std::to_string(id) + ", '" + still_v(id) + "')";
    sqls.push_back(ins);
  }
  // Runs in list order, so the indexes exist before the first rows go in. The first failure ends
  // it and leaves what was already made.
  for (const std::string &sql : sqls) {
    ZmResult r = c.exec(sql);
    if (r.code != 0) {
      *why = sql + ": " + std::to_string(r.code) + " " + r.error;
      return false;
    }
  }
  return true;
}

void sqlt_client_loop(ZmClient &c, SqltBook &book, uint64_t seed, const std::atomic<bool> &stop) {
  std::mt19937_64 rng(seed);
  // The flag is read only between transactions, so a normal stop leaves no open entry; a broken
  // connection ends the loop with one.
  while (!stop.load(std::memory_order_acquire)) {
    Txn t(c, book, rng);
    if (!t.run()) return;
  }
}

// Compares as multisets, so repeats count: full {a, a, b} against idx {a, b, b} gives missing {a}
// and extra {b}. Both are taken by value because set_difference needs sorted input and callers
// keep their order.
PathDiff diff_paths(std::vector<std::string> full, std::vector<std::string> idx) {
  std::sort(full.begin(), full.end());
  std::sort(idx.begin(), idx.end());
  PathDiff d;
  std::set_difference(full.begin(), full.end(), idx.begin(), idx.end(), std::back_inserter(d.missing));
  std::set_difference(idx.begin(), idx.end(), full.begin(), full.end(), std::back_inserter(d.extra));
  return d;
}

std::vector<SqltFinding> sqlt_check(ZmClient &c, SqltBooks &books) { return Checker(c, books).run(); }

}  // namespace sqlt
