// The program catalogs' scans and text columns (see prog_scan.h).
#include "catalog/programs/prog_scan.h"

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/systab/sys_defs.h"

// The name opens the scan and the schema key narrows it, so a row of the same name in another
// schema is not returned.
std::unique_ptr<CScan> prog_scan_by_name(int db, const ProgCata &pc, int schema, const char *name, bool modify) {
  ZMVar kn = text_key(name), ks = int_key(schema);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(sys_tab_pos(pc.table)), pc.name_col, &kn, modify));
  cs->add_key("SCHEMA_ID", &ks);
  return cs;
}

std::unique_ptr<CScan> prog_scan_by_id(int db, const ProgCata &pc, int id, bool modify) {
  ZMVar k = int_key(id);
  ObjInfo oi = get_obj_info(db, id);
  // The object row only lends the index key. An id registered under another kind, or without a
  // name, falls through to the scan on the id column.
  if (oi.obj_type == pc.obj_type && oi.obj_name != nullptr) {
    auto cs = prog_scan_by_name(db, pc, (int)oi.schema_id, oi.obj_name, modify);
    cs->add_key(pc.id_col, &k);
    return cs;
  }
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(sys_tab_pos(pc.table)), pc.id_col, &k, modify));
}

std::string prog_text(CScan *cs, const char *col, bool *present) {
  char *s = get_field_str(cs, col);
  // A null pointer means SQL NULL. The returned string is empty for NULL and for empty text alike,
  // so `present` alone tells them apart.
  if (present) *present = s != nullptr;
  std::string v = s ? s : "";
  cata_free_text(s);
  return v;
}

std::string prog_clob(CScan *cs, const char *col) {
  if (cata_test_null(cs, col)) return std::string();
  char *d = get_field_clob(cs, col);
  std::string v = d ? d : "";
  cata_free_text(d);
  return v;
}
