// See snap_driver.h.
#include "server/torture/snap_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "net/link/snapshot.h"
#include "runtime/sys_state.h"
#include "server/torture/node_thd.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Serves as user id, schema id and the user passed to reg_snapshot; driver_loop sets the first two
// on its thread before reading any command.
constexpr int32_t SNAP_USER = 1;
// The database the commands work in (the system one until "db").
int32_t snap_db = 1;

// Spaces stay inside a field, so a query travels as one argument, while CR and LF are dropped so a
// trailing newline does not stick to the last one. Even empty text gives one (empty) field, so
// run() can read a[0] unchecked.
std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : line) {
    if (ch == '\t') {
      out.push_back(cur);
      cur.clear();
    } else if (ch != '\n' && ch != '\r') {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

// Raises instead of returning null, so callers use the result directly; driver_loop turns the
// raise into an "err" answer.
Table *table_named(const std::string &name) {
  Table *t = open_table(snap_db, name.c_str(), LOCK_IS, -1);
  if (t == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name.c_str());
  return t;
}

// Runs inside the transaction driver_loop opened. An unknown word or a wrong field count falls
// through to "?", which is answered as "ok ?".
std::string run(const std::vector<std::string> &a) {
  const std::string &op = a[0];
  if (op == "reg" && a.size() == 6) {
    Table *t = table_named(a[2]);
    // The command's order is mode, period, start; the call takes them reversed, a[5], a[4], a[3].
    int32_t id = reg_snapshot(snap_db, SNAP_USER, a[1].c_str(), t->obj_id, atoll(a[5].c_str()), atoi(a[4].c_str()),
                              atoi(a[3].c_str()));
    return std::to_string(id);
  }
  if (op == "src" && a.size() == 4) {
    reg_snap_source(snap_db, atoi(a[1].c_str()), a[2].c_str(), a[3].c_str());
    return "";
  }
  if (op == "refresh") {
    do_snapshot(snap_db);
    return "";
  }
  if (op == "pick" && a.size() == 2) {
    Index *x = snap_pick_index(table_named(a[1]));
    return x ? std::to_string(x->key_num) + (x->is_primary ? " primary" : " unique") : "none";
  }
  if (op == "drop" && a.size() == 2) {
    drop_snapshot(snap_db, a[1].c_str());
    return "";
  }
  if (op == "db" && a.size() == 2) {
    DBInfo info;
    if (!get_db_info(a[1].c_str(), info)) zm_raise(ERROR, ERR_DB_NO_EXIST, a[1].c_str());
    // Outlives this command's transaction: later commands work in this database until another
    // "db".
    snap_db = info.db_id;
    curr_thd->db_id = snap_db;
    return std::to_string(snap_db);
  }
  return "?";
}

// The inner scope closes the stream before the rename, so a reader polling snap.out finds a
// complete answer.
void answer(const std::string &text) {
  {
    std::ofstream out("snap.out.tmp", std::ios::trunc);
    out << text;
  }
  rename("snap.out.tmp", "snap.out");
}

void driver_loop() {
  NodeThd nt;
  Thd *thd = nt.thd();
  thd->db_id = snap_db;
  thd->user_id = SNAP_USER;
  thd->schema_id = SNAP_USER;
  while (!exit_signal) {
    std::ifstream in("snap.cmd");
    if (!in) {
      usleep(10000);
      continue;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    // Removed before the command runs, so it is not picked up again on the next turn.
    unlink("snap.cmd");
    std::vector<std::string> args = split_tabs(ss.str());
    std::string reply;
    begin_trans(false);
    try {
      reply = "ok " + run(args);
      // Inside the try, so a commit that raises is answered "err" and rolled back too.
      commit_trans();
    } catch (ZMEx &e) {
      reply = "err " + std::to_string(e.no);
      try {
        rollback_trans();
      } catch (ZMEx &) {
      }
      nt.release_held();
    }
    answer(reply);
  }
}

}  // namespace

void run_snap_driver() {
  const char *on = getenv("ZAMO_SNAP_DRIVER");
  if (on == nullptr || *on != '1') return;
  std::thread(driver_loop).detach();
}

}  // namespace torture
