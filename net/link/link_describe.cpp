// The remote-table describer behind open_remote_table, and the link
// factory: a session of the link's kind (0 this system, 1 Oracle; the
// other kinds make none).
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_remote.h"
#include "exec/scan/remote_scan.h"
#include "net/link/link_install.h"
#include "net/link/ora_session.h"
#include "net/link/zamo_session.h"
#include "types/ttype.h"

namespace {

// The row count assumed when the remote server will not count.
constexpr int64_t UNKNOWN_ROWS = 16777216;

LinkSession *make_session(int kind) {
  if (kind == LINK_KIND_ZAMO) return new ZamoSession;
  if (kind == LINK_KIND_ORACLE) return new OracleSession;
  return nullptr;
}

// The copy belongs to `mem`, so it outlives the std::string it was made from.
char *mem_dup(MemCtx *mem, const std::string &s) { return mc_strdup(mem, s.c_str()); }

// The text after the last dot: "T1.ID" gives "ID", and a name without a dot comes back whole. The
// result points into `name`, so describe copies it while the link result is still there.
const char *after_dot(const char *name) {
  const char *d = strrchr(name, '.');
  return d ? d + 1 : name;
}

// `quoted` goes into the statement as it stands, so the caller must already have quoted it. A
// refused statement, no row, a NULL or a count cell that is neither 4 nor 8 bytes long gives
// UNKNOWN_ROWS instead of an error, so a table that cannot be counted can still be described.
int64_t remote_count(LinkSession *s, const char *quoted) {
  std::string sql = std::string("select count(*) from ") + quoted;
  std::unique_ptr<LinkResult> r(s->DirectExcute(sql.c_str()));
  if (!r || !r->ResultIsOk()) return UNKNOWN_ROWS;
  Record *rec = r->GetNextRecord();
  if (!rec || rec->col_num < 1 || var_is_null(&rec->vals[0])) return UNKNOWN_ROWS;
  uint32_t n = var_len(&rec->vals[0]);
  if (n == 8) return var_get<int64_t>(&rec->vals[0]);
  if (n == 4) return var_get<int32_t>(&rec->vals[0]);
  return UNKNOWN_ROWS;
}

// A link that cannot be used raises, while a select that the remote server refuses gives null. The
// caller must tell the two apart.
RemoteTabRec *describe(int32_t, const LinkRow &link, const char *remote_text) {
  const char *name = link.name.c_str();
  if (!link.password_ok) zm_raise(ERROR, ERR_LINK_CONNECT, name);
  std::unique_ptr<LinkSession> s(make_session(link.db_type));
  if (!s) zm_raise(ERROR, ERR_LINK_CONNECT, name);
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  s->Login(name, link.ip.c_str(), (uint16_t)link.port, link.rdb_name.c_str(), link.user.c_str(),
           link.password.c_str(), cs);
  // The remote name as one quoted identifier (remote_select_text).
  std::string quoted = remote_select_text(remote_text).substr(strlen("SELECT * FROM "));
  // The condition holds for no row, so the reply brings the column descriptions without the
  // table's data.
  std::string sql = "select * from " + quoted + " where 1=2";
  std::unique_ptr<LinkResult> r(s->DirectExcute(sql.c_str()));
  if (!r || !r->ResultIsOk()) return nullptr;
  int n = r->GetFieldNumber();
  // The reply is read to its end because remote_count sends its own statement over this session
  // later.
  while (r->GetNextRecord()) {
  }
  MemCtx *mem = curr_mem();
  auto *t = new (mc_alloc0(mem, sizeof(RemoteTabRec))) RemoteTabRec();
  t->table_type = TAB_REMOTE;
  t->db_id = link.db_id;
  t->name = mc_strdup(mem, remote_text);
  t->file_kind = (uint32_t)link.port;
  t->field_num = n;
  // One entry more than needed, so that the size is not zero even when n is 0.
  t->fields = (FieldInfo *)mc_alloc0(mem, (uint32_t)(sizeof(FieldInfo) * (size_t)(n + 1)));
  // Type ids can be had only from a ZamoResult; with another kind of result `zr` is null and each
  // column is described as TID_CHAR.
  auto *zr = dynamic_cast<ZamoResult *>(r.get());
  for (int i = 0; i < n; ++i) {
    FieldInfo &f = t->fields[i];
    const char *cn = r->GetColName(i);
    f.name = mc_strdup(mem, after_dot(cn ? cn : ""));
    int32_t tid = zr ? dl_get_col_typeid(zr->result, i) : TID_CHAR;
    TType *ty = get_type_by_id(tid);
    // A type id this server does not know falls back to text. `tid` changes along with `ty`, so
    // that type_id, varying and is_lob below agree with the type.
    if (ty == nullptr) ty = get_type_by_id(TID_CHAR), tid = TID_CHAR;
    f.type = ty;
    f.type_id = tid;
    f.scale = r->GetColPreciScale(i);
    f.len = -1;
    f.varying = tid == TID_CHAR;
    f.is_lob = tid == TID_CLOB || tid == TID_BLOB;
    f.ts_kind = 'n';
  }
  // The result goes before the next statement is sent; the names it lent were copied in the loop.
  r.reset();
  t->row_num = remote_count(s.get(), quoted.c_str());
  t->link_db_type = link.db_type;
  t->link_ip = mem_dup(mem, link.ip);
  t->link_rdb_name = mem_dup(mem, link.rdb_name);
  t->link_user = mem_dup(mem, link.user);
  t->link_password = mem_dup(mem, link.password);
  t->remote_name = mc_strdup(mem, remote_text);
  t->link_name = mem_dup(mem, link.name);
  return t;
}

}  // namespace

void install_link_client() {
  set_link_factory(make_session);
  set_link_describe_fn(describe);
}
