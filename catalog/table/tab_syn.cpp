/*
 * Takes a name one step to what its synonym stands for. find_synonym asks the catalog cache, then
 * SYS_SYNONYMS rows, and both sources give a schema id and a copied name. The outputs are written
 * only on a hit. A target that is itself a synonym is not followed further here.
 */
#include "catalog/table/tab_syn.h"

#include "base/setup.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"

using namespace tab_rows;

namespace {

bool cached_synonym(int32_t db, int32_t schema, const char *name, int32_t &ts, std::string &tn) {
  int targ = 0;
  char *t = cache_get_synonym(db, schema, name, targ);
  if (t == nullptr) return false;
  ts = targ;
  tn = t;
  // The block is this function's to free; tn holds its own copy by now.
  mc_free(mc_owner(t), t);
  return true;
}

bool synonym_row(int32_t db, int32_t schema, const char *name, int32_t &ts, std::string &tn) {
  SynRow r;
  if (!read_synonym_row(db, schema, name, r)) return false;
  ts = r.targ_schema;
  tn = r.targ_name;
  return true;
}

}  // namespace

bool read_synonym_row(int32_t db, int32_t schema, const char *name, SynRow &out) {
  ZMVar kn = text_key(name), ks = int_key(schema);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_SYNONYMS"), "SYNO_NAME", &kn, false));
  cs->add_key("SCHEMA_ID", &ks);
  if (!cs->begin()) return false;
  while (cs->next()) {
    FieldText found(get_field_str(cs.get(), "SYNO_NAME"));
    // The scan keys narrow the rows, but the catalog name rule decides; a rejected row is passed
    // over.
    if (!cata_name_eq(found.c_str(), name)) continue;
    FieldText target(get_field_str(cs.get(), "TARG_NAME"));
    out.syn_id = get_field_i4(cs.get(), "SYNO_ID");
    out.schema_id = get_field_i4(cs.get(), "SCHEMA_ID");
    out.user_id = get_field_i4(cs.get(), "USER_ID");
    out.targ_schema = get_field_i4(cs.get(), "TARG_SCHE_ID");
    out.is_public = get_field_bool(cs.get(), "IS_PUBLIC") != 0;
    out.name = found.c_str();
    out.targ_name = target.c_str();
    return true;
  }
  return false;
}

bool find_synonym(int32_t db, int32_t schema_id, const char *name, int32_t &targ_schema, std::string &targ_name) {
  if (name == nullptr || *name == 0) return false;
  if (cached_synonym(db, schema_id, name, targ_schema, targ_name)) return true;
  // The cache is asked for the public synonym only here; with rows in use, that one comes from its
  // row.
  if (!enable_find_synonym) return cached_synonym(db, 0, name, targ_schema, targ_name);
  if (sys_tables[sys_tab_pos("SYS_SYNONYMS")] == nullptr) return false;
  return synonym_row(db, schema_id, name, targ_schema, targ_name) || synonym_row(db, 0, name, targ_schema, targ_name);
}
