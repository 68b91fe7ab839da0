// RowDefs (row_defs.h): as the table's own row operations describe it.
#include "catalog/table/row_defs.h"

#include "catalog/auth/label_policy.h"
#include "catalog/table/table.h"
#include "types/ttype.h"

RowDefs::RowDefs(const Table *tab) : cols((size_t)tab->field_num) {
  for (int i = 0; i < tab->field_num; ++i) {
    const FieldInfo &f = tab->fields[i];
    RowColDef &c = cols[(size_t)i];
    c.name = f.name;
    c.type_id = f.type_id;
    c.varying = f.varying;
    c.not_null = f.not_null;
    c.is_serial = f.is_serial;
    c.deleted = f.deleted;
    // System tables give a text column its declared length in `len`.
    c.scale = f.scale != 0 || f.type_id != TID_CHAR ? f.scale : (f.len > 0 ? f.len : 0);
    c.preset_len = f.preset_len;
    c.is_label = f.xls_pid != 0;
  }
  def.col_num = tab->field_num;
  def.cols = cols.data();
  def.row_transfer = tab->transferring != 0;
  if (tab->xls_pid != 0) def.sess_label = session_label();
}
