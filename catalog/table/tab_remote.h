// Tables of other databases reached through a database link: the link's
// SYS_DBLINKS row is read here; logging in to the remote server and
// learning the table's columns and row count is the link layer's, which
// registers its describer (set_link_describe_fn). Until it does, opening a
// remote table raises 1167 (connection to the remote database failed)
// with the link name, after the link row was found.
//
// Secrets: the link's password goes to the describer only; nothing here
// writes it to an error, a trace or a log, and its copy is wiped when the
// open ends.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/table/table.h"
#include "storage/txn/lock.h"

// A remote table: the `Table` record (table_type 5, `file_kind` the link's
// port) followed by the link's description, in the statement's memory.
struct RemoteTabRec : Table {
  int32_t link_db_type;    // DB_TYPE: 0 this system's own kind, 1 Oracle
  char *link_ip;
  char *link_rdb_name;
  char *link_user;
  char *link_password;
  char *remote_name;       // a second copy of the remote table text
  char *link_name;
};

// The link's row as read.
struct LinkRow {
  int32_t db_id = 0;
  int32_t link_id = 0;     // DBLK_ID
  int32_t db_type = 0;
  int32_t port = 0;
  std::string name, ip, rdb_name, user, password;
  bool password_ok = false;  // the sealed password opened (link_secret.h)
  LinkRow() = default;
  LinkRow(const LinkRow &) = delete;
  LinkRow &operator=(const LinkRow &) = delete;
  ~LinkRow();
};

// Logs in through the link and describes `remote_text` (sent only as a
// quoted identifier): the record, or null when the remote server gives no
// description. Raises 1167 with the link name when the link kind is
// unknown or the login fails.
using LinkDescribeFn = RemoteTabRec *(*)(int32_t db, const LinkRow &link, const char *remote_text);
// Filled by: net/link/link_describe.cpp (install_link_client).
void set_link_describe_fn(LinkDescribeFn fn);

// The link `name` of database `db`, its password opened; false when none. 191 with
// "SYS_DBLINKS" when that system table is not open.
bool read_link_row(int32_t db, const char *name, LinkRow &out);

// DROP DATABASE LINK's operation: deletes the link `name` of database
// `db` only; nothing when it has none. 191 with "SYS_DBLINKS" when that
// system table is not open.
void drop_db_link(int32_t db, const char *name);

// The record of `remote_text` at `link` (the lock mode is not used), or
// null. Errors: 331 no such link; 168 when the user may not use links;
// 1167 as above.
Table *open_remote_table(int32_t db, const char *link, const char *remote_text, LockT mode);
