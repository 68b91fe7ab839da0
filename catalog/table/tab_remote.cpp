#include "catalog/table/tab_remote.h"

#include <string.h>

#include <atomic>
#include <memory>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/link_secret.h"

namespace {

using tab_rows::FieldText;

// Object kind and action of the database-link right (CREATE DATABASE LINK).
constexpr int8_t AK_DBLINK = 12;
constexpr int ACT_LINK = AA_CREATE;

std::atomic<LinkDescribeFn> g_describe{nullptr};

std::string take_text(CScan *cs, const char *col) {
  FieldText t(get_field_str(cs, col));
  return t.p ? std::string(t.p) : std::string();
}

// The row's sealed password opened: false when it does not open under
// this server's link key. The cursor's copy is wiped.
bool take_secret(CScan *cs, const char *col, std::string &out) {
  char *p = get_field_str(cs, col);
  if (p == nullptr) return false;
  bool ok = link_unseal(p, out);
  explicit_bzero(p, strlen(p));
  mc_free(mc_owner(p), p);
  return ok;
}

}  // namespace

LinkRow::~LinkRow() {
  if (!password.empty()) explicit_bzero(password.data(), password.size());
}

void set_link_describe_fn(LinkDescribeFn fn) { g_describe.store(fn, std::memory_order_release); }

namespace {

Table *links_table() {
  int pos = sys_tab_pos("SYS_DBLINKS");
  Table *links = pos >= 0 ? sys_tables[pos] : nullptr;
  if (links == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
  return links;
}

}  // namespace

void drop_db_link(int32_t db, const char *name) {
  if (name == nullptr) return;
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, links_table(), "DBLK_NAME", &key, true));
  if (!cs->begin()) return;
  while (cs->next())
    if (get_field_i4(cs.get(), "DB_ID") == db) cs->remove();
}

bool read_link_row(int32_t db, const char *name, LinkRow &out) {
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, links_table(), "DBLK_NAME", &key, false));
  if (!cs->begin()) return false;
  while (cs->next()) {
    if (get_field_i4(cs.get(), "DB_ID") != db) continue;
    out.db_id = db;
    out.link_id = get_field_i4(cs.get(), "DBLK_ID");
    out.db_type = get_field_i4(cs.get(), "DB_TYPE");
    out.port = get_field_i4(cs.get(), "PORT");
    out.name = take_text(cs.get(), "DBLK_NAME");
    out.ip = take_text(cs.get(), "IP");
    out.rdb_name = take_text(cs.get(), "RDB_NAME");
    out.user = take_text(cs.get(), "USER");
    out.password_ok = take_secret(cs.get(), "PASSWORD", out.password);
    return true;
  }
  return false;
}

Table *open_remote_table(int32_t db, const char *link, const char *remote_text, LockT) {
  if (link == nullptr || remote_text == nullptr) return nullptr;
  LinkRow row;
  if (!read_link_row(db, link, row)) zm_raise(ERROR, ERR_DBLINK_EXIST, link);
  // Link rows name no owner: using one takes the right that makes them.
  Thd *thd = curr_thd;
  int32_t user = thd ? thd->user_id : 0;
  if (!sys_check_auth(db, user, 0, 0, 0, AK_DBLINK, ACT_LINK)) zm_raise(ERROR, ERR_NO_AUTH);
  LinkDescribeFn fn = g_describe.load(std::memory_order_acquire);
  if (fn == nullptr) zm_raise(ERROR, 1167, link);
  return fn(db, row, remote_text);
}
