#include "stmt/ddl/cre_idx_parti.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/table.h"
#include "stmt/ddl/cre_parti.h"
#include "stmt/ddl/new_stores.h"
#include "sql/nodes/list.h"
#include "types/ttype.h"

namespace {

constexpr int IP_ERR_LAYOUT = 420, IP_ERR_HASH_SUB = 1142, IP_ERR_INTERVAL = 1143;
constexpr int IP_ERR_KEY_COL = 464, IP_ERR_VAL_NUM = 398, IP_ERR_NAME = 463, IP_ERR_SUBNAME = 462;
constexpr int IP_ERR_BOUND = 445;
constexpr int IP_STORE_DATA = 0, IP_STORE_TEMP = 1;

// The table column of key entry i, or -1 for a function entry.
int32_t ip_key_col(const Index *formed, int32_t i) {
  if (formed->keys != nullptr) return formed->keys[i].expr != nullptr ? -1 : formed->keys[i].field_no;
  return formed->key_cols[i];
}

// Do the leading key columns equal `cols` (then `sub`) in order?
bool ip_leads_with(const Index *formed, const int32_t *cols, int32_t n, const int32_t *sub, int32_t sn) {
  if (formed->key_num < n + sn) return false;
  for (int32_t i = 0; i < n; ++i)
    if (ip_key_col(formed, i) != cols[i]) return false;
  for (int32_t j = 0; j < sn; ++j)
    if (ip_key_col(formed, n + j) != sub[j]) return false;
  return true;
}

struct ip_KeyCol {
  int32_t col;
  DType dt;
};

// The clause's key columns in the table: each must exist and compare.
std::vector<ip_KeyCol> ip_key_cols(const Table *tab, List *keys) {
  std::vector<ip_KeyCol> out;
  for (List *k = keys; k; k = k->next) {
    const char *name = (const char *)lfirst(k);
    int32_t c = table_col_no(tab, name);
    if (c < 0 || tab->fields[c].deleted || tab->fields[c].type == nullptr || tab->fields[c].type->cmp_func == nullptr)
      zm_raise(ERROR, IP_ERR_KEY_COL, name);
    out.push_back({c, DType{tab->fields[c].type, tab->fields[c].scale}});
  }
  return out;
}

std::vector<DType> ip_types(const std::vector<ip_KeyCol> &kcs) {
  std::vector<DType> out;
  for (const ip_KeyCol &k : kcs) out.push_back(k.dt);
  return out;
}

// Values of every bounded item: one per key column, constants of its type.
void ip_check_values(const std::vector<ip_KeyCol> &kcs, PartiProp *pp) {
  for (List *l = pp->items; l; l = l->next) {
    auto *it = (PartiItem *)lfirst(l);
    if (it->values == nullptr) continue;
    if (length(it->values) != (int)kcs.size()) zm_raise(ERROR, IP_ERR_VAL_NUM);
    (void)parse_parti_key(ip_types(kcs), it->values);
  }
}

// A primary or unique index: the clause's keys (then the sub-clause's)
// are its leading elements, each a plain column.
void ip_check_unique(IndexStmt *stmt, PartiProp *pp, PartiProp *sp) {
  List *e = stmt->params;
  auto match = [&](List *keys) {
    for (List *k = keys; k; k = k->next, e = e ? e->next : nullptr) {
      if (e == nullptr) zm_raise(ERROR, IP_ERR_LAYOUT);
      auto *el = (IndexElem *)lfirst(e);
      if (el->args != nullptr || !cata_name_eq(el->name, (const char *)lfirst(k))) zm_raise(ERROR, IP_ERR_LAYOUT);
    }
  };
  match(pp->keys);
  if (sp != nullptr) match(sp->keys);
}

// Unnamed items become <prefix>1, <prefix>2, ... counting the unnamed
// ones (a repeated name raises `name_err`); range and list items are
// sorted by bound and checked.
std::vector<PartiClauseItem> ip_items(const Table *tab, PartiProp *pp, const char *prefix = "IDX_PART",
                                      int name_err = IP_ERR_NAME) {
  std::vector<PartiClauseItem> items;
  if (pp->method == PARTI_HASH) {
    List *n = pp->parti_names;
    for (int32_t i = 0; i < pp->count; ++i, n = n ? n->next : nullptr)
      items.push_back({n ? (const char *)lfirst(n) : nullptr, std::to_string(i), nullptr});
  } else {
    std::vector<DType> types = ip_types(ip_key_cols(tab, pp->keys));
    for (List *l = pp->items; l; l = l->next) {
      auto *it = (PartiItem *)lfirst(l);
      items.push_back({it->name, parti_key2str(it->values, pp->method), parse_parti_key(types, it->values)});
    }
  }
  name_parti_items(items, prefix, name_err);
  if (pp->method == PARTI_HASH) return items;
  std::stable_sort(items.begin(), items.end(),
                   [](const PartiClauseItem &a, const PartiClauseItem &b) {
                     return parti_bound_cmp(a.key, b.key) < 0;
                   });
  auto open = [](const Key *k) { return k->count > 0 && k->ent[0].bound != 0; };
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].key->count < 1) zm_raise(ERROR, IP_ERR_BOUND);
    if (i == 0) continue;
    bool both_open = open(items[i - 1].key) && open(items[i].key);
    if (both_open || parti_bound_cmp(items[i - 1].key, items[i].key) == 0) zm_raise(ERROR, IP_ERR_BOUND);
  }
  return items;
}

// `"A","B"`: the clause's keys by the table's own column names.
const char *ip_key_str(const Table *tab, List *keys) {
  std::string s;
  for (List *k = keys; k; k = k->next) {
    int32_t c = table_col_no(tab, (const char *)lfirst(k));
    if (!s.empty()) s += ',';
    tab_rows::append_std_name(s, c >= 0 ? tab->fields[c].name : (const char *)lfirst(k));
  }
  return mc_strdup(curr_mem(), s.c_str());
}

uint32_t ip_new_store(Table *tab, NewStores &stores, int copies) {
  int zone = tab->zone_policy >= 0 ? tab->zone_policy : 0;
  return stores.add((uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id, copies > 0 ? copies : 1,
                    tab->temp_type != TEMP_NONE ? IP_STORE_TEMP : IP_STORE_DATA, tab->encry_id, zone);
}

}  // namespace

IdxLayout choose_idx_layout(Table *tab, IndexStmt *stmt, const Index *formed) {
  // A temporary table's index has one store: both clauses are ignored.
  if (tab->temp_type != TEMP_NONE) return IdxLayout::plain;
  bool uk = stmt->unique || stmt->x_bool1;
  auto *pp = (PartiProp *)stmt->partitioning;
  auto *sp = (PartiProp *)stmt->subpartitioning;
  if (stmt->parti_scope == 1 && pp != nullptr) {
    if (uk) ip_check_unique(stmt, pp, sp);
    if (pp->method == PARTI_HASH && sp != nullptr) zm_raise(ERROR, IP_ERR_HASH_SUB);
    ip_check_values(ip_key_cols(tab, pp->keys), pp);
    if (sp != nullptr) ip_check_values(ip_key_cols(tab, sp->keys), sp);
    if (pp->interval != 0) {
      std::vector<ip_KeyCol> kcs = ip_key_cols(tab, pp->keys);
      int32_t t = kcs.size() == 1 ? kcs[0].dt.type->type_id : 0;
      if (t != TID_DATE && t != TID_DT) zm_raise(ERROR, IP_ERR_INTERVAL);
    }
    (void)ip_items(tab, pp);  // names and bounds
    if (sp != nullptr) {
      (void)ip_items(tab, sp, "IDX_SUBPART", IP_ERR_SUBNAME);
      // An index's sub-partition lists are not built, nor an index whose
      // partitions extend by themselves.
      zm_raise(ERROR, ERR_NO_SUPPORT);
    }
    if (pp->interval != 0) zm_raise(ERROR, ERR_NO_SUPPORT);
    return IdxLayout::global;
  }
  if (stmt->parti_scope >= 1 || tab->parti_type == PARTI_NONE) return IdxLayout::plain;
  bool leads = ip_leads_with(formed, tab->parti_keys, tab->parti_key_num, tab->subparti_keys,
                             tab->subparti_type != PARTI_NONE ? tab->subparti_key_num : 0);
  if (!uk || leads) return IdxLayout::local;
  if (stmt->parti_scope == 0) zm_raise(ERROR, IP_ERR_LAYOUT);
  return IdxLayout::plain;  // a unique key over every partition
}

IdxPartiDesc process_idx_partis(Table *tab, IndexStmt *stmt, IdxLayout layout, int32_t index_id, NewStores &stores) {
  IdxPartiDesc d;
  d.layout = layout;
  int32_t db = tab->db_id;
  if (layout == IdxLayout::plain) {
    d.gsto_no = ip_new_store(tab, stores, tab->copy_num);
    return d;
  }
  if (layout == IdxLayout::local) {
    d.parti_type = tab->parti_type;
    d.parti_num = tab->parti_num;
    d.subparti_type = tab->subparti_type;
    d.subparti_num = tab->subparti_type != PARTI_NONE ? tab->subparti_num : 0;
    // An index's sub-partition lists would need a binary GSTO_NOS list,
    // which no table can have yet (sub-partitioned tables are refused).
    if (d.subparti_num > 1) zm_raise(ERROR, ERR_NO_SUPPORT);
    for (int32_t p = 0; p < tab->parti_num; ++p)
      reg_idx_parti_row(db, index_id, p, nullptr, nullptr, ip_new_store(tab, stores, tab->copy_num));
    return d;
  }
  auto *pp = (PartiProp *)stmt->partitioning;
  std::vector<PartiClauseItem> items = ip_items(tab, pp);
  d.parti_type = pp->method;
  d.parti_num = (int32_t)items.size();
  d.parti_key = ip_key_str(tab, pp->keys);
  for (size_t i = 0; i < items.size(); ++i)
    reg_idx_parti_row(db, index_id, (int32_t)i, items[i].name, items[i].val.c_str(),
                      ip_new_store(tab, stores, tab->copy_num));
  return d;
}
