// load_table_partis (parti_load.h).
#include "catalog/parti/parti_load.h"

#include <cstring>

#include "catalog/cursor/cata_field.h"
#include "catalog/parti/parti_bound.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/cata_row_int.h"
#include "cluster/gstore/gcall.h"

using tab_rows::FieldText;

namespace {

template <class T>
T *zeroed(Table *t, int32_t n) {
  return (T *)mc_alloc0(t->mem, (uint32_t)(sizeof(T) * (size_t)(n > 0 ? n : 1)));
}

// Store number 0 means no store: it is recorded in the slot but nothing is loaded for it.
void store_at(Table *t, int32_t slot, uint32_t g) {
  t->gsto_nos[slot] = g;
  if (g != 0) load_gstores(g);
}

}  // namespace

void load_table_partis(Table *t) {
  int32_t pn = t->parti_num, sn = t->subparti_type != PARTI_NONE ? t->subparti_num : 1;
  // Both counts must be at least 1 before they size the arrays and bound the row numbers below.
  if (pn < 1 || sn < 1) zm_raise(ERROR, ERR_TUP_DATA);
  t->gsto_nos = zeroed<uint32_t>(t, pn * sn);
  t->parti_names = zeroed<char *>(t, pn);
  // Hash partitions have no bounds, so no array is made; the row loop tests the pointer to decide
  // whether to evaluate PARTI_VAL.
  if (t->parti_type != PARTI_HASH) t->parti_vals = zeroed<void *>(t, pn);
  // One bit per partition, rounded up to whole bytes: 9 partitions take (9 + 7) / 8 = 2.
  t->parti_online = zeroed<uint8_t>(t, (pn + 7) / 8);
  if (t->subparti_type != PARTI_NONE) {
    t->subparti_names = zeroed<char *>(t, sn);
    if (t->subparti_type != PARTI_HASH) t->subparti_vals = zeroed<void *>(t, sn);
  }

  auto cs = tab_rows::scan(t->db_id, "SYS_PARTIS", "TABLE_ID", t->obj_id, false);
  if (cs->begin())
    while (cs->next()) {
      int32_t n = get_field_i4(cs.get(), "PARTI_NO");
      if (n < 0 || n >= pn) zm_raise(ERROR, ERR_TUP_DATA);
      FieldText name(get_field_str(cs.get(), "PARTI_NAME"));
      if (name.p != nullptr) t->parti_names[n] = mc_strdup(t->mem, name.p);
      if (t->parti_vals != nullptr) {
        FieldText val(get_field_str(cs.get(), "PARTI_VAL"));
        t->parti_vals[n] = parti_bound_key(t, t->mem, t->parti_keys, t->parti_key_num, val.c_str());
      }
      // Bits start clear and are only ever set here; partition 10 is bit 2 of byte 1.
      if (get_field_bool(cs.get(), "ONLINE")) t->parti_online[n / 8] |= (uint8_t)(1u << (n % 8));
      if (t->subparti_type == PARTI_NONE) {
        store_at(t, n, (uint32_t)get_field_i4(cs.get(), "GSTO_NOS"));
      } else {
        const auto *b = (const uint8_t *)get_field_bin(cs.get(), "GSTO_NOS");
        // Length in whole 4-byte numbers. A short binary leaves the remaining slots 0, and numbers
        // past sn are ignored.
        int32_t have = b != nullptr ? get_field_len(cs.get(), "GSTO_NOS") / 4 : 0;
        for (int32_t s = 0; s < sn && s < have; ++s) {
          uint32_t g;
          memcpy(&g, b + 4 * s, 4);
          // Stores lie partition by partition: with sn = 4, sub-partition 1 of partition 2 goes to
          // slot 2 * 4 + 1 = 9.
          store_at(t, n * sn + s, g);
        }
      }
    }

  if (t->subparti_type == PARTI_NONE) return;
  // Sub-partition rows are keyed by table and number alone, so one set of names and bounds serves
  // every partition; only the stores differ.
  auto ss = tab_rows::scan(t->db_id, "SYS_SUBPARTIS", "TABLE_ID", t->obj_id, false);
  if (ss->begin())
    while (ss->next()) {
      int32_t s = get_field_i4(ss.get(), "SUBPARTI_NO");
      if (s < 0 || s >= sn) zm_raise(ERROR, ERR_TUP_DATA);
      FieldText name(get_field_str(ss.get(), "SUBPARTI_NAME"));
      if (name.p != nullptr) t->subparti_names[s] = mc_strdup(t->mem, name.p);
      if (t->subparti_vals != nullptr) {
        FieldText val(get_field_str(ss.get(), "SUBPARTI_VAL"));
        t->subparti_vals[s] = parti_bound_key(t, t->mem, t->subparti_keys, t->subparti_key_num, val.c_str());
      }
    }
}
