/*
 * Sends a statement, with the description of its table when there is one, to every usable
 * modify-log node rather than to one partition's pair. The item is built once as a text part
 * followed by a block of ids and columns, in the layout parse_modi_stmt reads back, and then
 * copied for each further node. The two door functions at the end skip the registration check.
 * Building and posting happen under the shared send lock, so a pause never splits an item.
 */
#include "tools/modi/modi_ddl.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/table.h"
#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_bind.h"
#include "sql/nodes/print.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "text/charset.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_msg.h"

namespace {

// The fallback err_cset is also the value for which to_db leaves text unconverted.
const CharSet *db_charset(int32_t db) {
  DBInfo info;
  if (cache_get_dbinfo(db, info) && info.charset) return info.charset;
  return err_cset;
}

std::string to_db(const CharSet *cs, const std::string &s) {
  if (cs == err_cset || !cs->charset_name || strcmp(cs->charset_name, "utf8") == 0) return s;
  int n = 0;
  char *c = strconv(curr_mem(), err_cset, cs, s.data(), (int)s.size(), &n);
  std::string r(c, (size_t)n);
  mc_free(curr_mem(), c);
  return r;
}

std::string quoted(const char *name) {
  XString x;
  std_name(name, x);
  char *c = x.copy_out();
  std::string r(c);
  mc_free(curr_mem(), c);
  return r;
}

// Longer strings are cut at 65,535 bytes, so the u16 length always agrees with the bytes that
// follow it.
void put_str16(std::vector<uint8_t> &b, const std::string &s) {
  uint16_t n = (uint16_t)(s.size() > 0xFFFF ? 0xFFFF : s.size());
  b.insert(b.end(), (const uint8_t *)&n, (const uint8_t *)&n + 2);
  b.insert(b.end(), s.begin(), s.begin() + n);
}

template <class T>
void put(std::vector<uint8_t> &b, T v) {
  b.insert(b.end(), (const uint8_t *)&v, (const uint8_t *)&v + sizeof v);
}

}  // namespace

void modi_send_ddl(int kind, int32_t db, int32_t schema_id, int, int32_t obj_id, const char *text,
                   const char *table_desc, bool force) {
  if (modi_node_num == 0) return;
  // Unless forced, a statement is sent only when its database or its schema is registered for
  // capture.
  if (!force && !cache_get_db_reg_modify(db) && !cache_get_schema_reg_modify(db, schema_id)) return;
  std::string prefix;
  // The prefix records the session setting the text depends on: the current user for kind 14,
  // otherwise the schema if its id is above 0. When the name cannot be found, the text goes
  // without a prefix.
  if (kind == 14) {
    char *u = get_user_name(db, curr_thd ? curr_thd->user_id : 0);
    if (u) {
      prefix = "SET SESSION AUTHORIZATION " + quoted(u) + ";";
      mc_free(curr_mem(), u);
    }
  } else if (schema_id > 0) {
    char *s = get_schema_name(db, schema_id);
    if (s) {
      prefix = "SET SCHEMA TO " + quoted(s) + ";";
      mc_free(curr_mem(), s);
    }
  }
  const CharSet *cs = db_charset(db);
  // The prefix and character set are looked up before the lock is taken, so an error there leaves
  // nothing to release.
  modi_send_lock.lock_shared();
  // Null pointers let the handler tell whether a chain was started before the error.
  MsgModiDat m{nullptr, nullptr};
  try {
    TransCtl *t = sto_thd(curr_thd)->curr_trans;
    const int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    m = modi_msg_begin((int)((uint32_t)t->tid % (uint32_t)gates));
    MsgBuff *b = m.first;
    msg_set<uint8_t>(b, 2, MSG_MODI_FIRST);
    msg_set<uint16_t>(b, 6, (uint16_t)my_node_id);
    msg_set<uint8_t>(b, MDAT_KIND, (uint8_t)kind);
    msg_set<uint32_t>(b, MDAT_DB, (uint32_t)db);
    msg_set<uint32_t>(b, MDAT_OBJ, (uint32_t)obj_id);
    msg_set<uint64_t>(b, MDAT_TID, t->tid);
    msg_set<uint32_t>(b, MDAT_SP, (uint32_t)t->sp_level);
    msg_set<uint32_t>(b, MDAT_CMD, (uint32_t)t->cmd_no);
    msg_set<uint32_t>(b, MDAT_ROWS, (uint32_t)t->modify_count);
    msg_set<int64_t>(b, MDAT_TIME, sys_time_us.load(std::memory_order_relaxed));
    // The statement text is taken as the session's; sessions here work in
    // the database's character set, so only the prefix is converted.
    std::string p = to_db(cs, prefix), body = text ? text : "";
    // One length covers prefix and statement, so a reader gets them back as a single text.
    msg_put_i4(m, (int32_t)(p.size() + body.size()));
    msg_put_any(m, p.data(), p.size());
    msg_put_any(m, body.data(), body.size());
    // The block is gathered apart from the message because its length goes in front of it and must
    // fit in a u16.
    std::vector<uint8_t> blk;
    const Table *tab = (const Table *)table_desc;
    // Without a table the block is exactly these two ids, 8 bytes, which the parser takes as
    // having no table. A table T1 with one column A gives 8 + 4 + 4 + 2 + 5 = 23 bytes.
    put<int32_t>(blk, tab ? tab->db_id : db);
    put<int32_t>(blk, schema_id);
    if (tab) {
      put<int32_t>(blk, tab->obj_id);
      put_str16(blk, to_db(cs, tab->name ? tab->name : ""));
      // Deleted columns are left out, but the others keep their original index. Of columns 0, 1
      // and 2 with 1 deleted, the count is 2 and the numbers sent are 0 and 2.
      int16_t live = 0;
      for (int32_t c = 0; c < tab->field_num; ++c) live += !tab->fields[c].deleted;
      put<int16_t>(blk, live);
      for (int32_t c = 0; c < tab->field_num; ++c) {
        if (tab->fields[c].deleted) continue;
        put<int16_t>(blk, (int16_t)c);
        put_str16(blk, to_db(cs, tab->fields[c].name ? tab->fields[c].name : ""));
      }
    }
    if (blk.size() > 0xFFFF) zm_raise(ERROR, 963);
    msg_put_i2(m, (uint16_t)blk.size());
    msg_put_any(m, blk.data(), blk.size());
    modi_msg_finish(m);
    // Every live modify-log node after the first gets a copy; the first
    // the chain itself.
    for (int i = 1; i < modi_node_num; ++i) {
      if (!modi_srv_tab[i].is_alive() || !modi_node_usable(modi_srv_tab[i].node)) continue;
      MsgBuff *c = dup_msg_buffs(m.first);
      create_modify_stub(t, modi_srv_tab[i].node);
      count_modi_item(t, modi_srv_tab[i].node);
      udp_post_msg(modi_srv_tab[i].node, c);
    }
    // Server 0 comes last because posting gives the chain away, and the copies for the other nodes
    // have to be taken from it before that.
    if (modi_srv_tab[0].is_alive() && modi_node_usable(modi_srv_tab[0].node)) {
      create_modify_stub(t, modi_srv_tab[0].node);
      count_modi_item(t, modi_srv_tab[0].node);
      udp_post_msg(modi_srv_tab[0].node, m.first);
    } else {
      free_udp_buff(m.first);
    }
  } catch (ZMEx &) {
    reg_sys_trace("MODI", "modi_send_ddl ex");
    if (m.first) free_udp_buff(m.first);
    modi_send_lock.unlock_shared();
    throw;
  }
  modi_send_lock.unlock_shared();
}

// Passing no table means the item carries only the database and schema ids, so it adds no entry to
// the description cache.
void modi_send_ddl_door(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text) {
  modi_send_ddl(kind, db, schema_id, obj_type, obj_id, text, nullptr, true);
}

void modi_send_tab_ddl_door(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text,
                            Table *tab) {
  // The table travels through the const char pointer parameter and is cast back to Table in
  // modi_send_ddl, so that argument must never be real text.
  modi_send_ddl(kind, db, schema_id, obj_type, obj_id, text, (const char *)tab, true);
}
