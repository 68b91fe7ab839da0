// dat2record (dump_rec.h).
#include "tools/import/dump_rec.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/var_strconv.h"
#include "types/zm_var.h"

namespace {

// The longest value a fixed-width type takes; 0 when any length goes, -1
// when the value becomes NULL.
int64_t max_len_of(int tid) {
  switch (tid) {
    case 2:
    case 3: return 1;
    case 4: return 2;
    case 8: return 4;
    case 6:
    case 9:
    case 13: return 8;
    case 7: return 17;
    case 0:
    case 1:
    case TID_ROWVER:
    case 31: return -1;
    default: return tid > TID_BLOB ? -1 : 0;
  }
}

// Sets are compared by address, and a missing set on either side means the bytes are taken
// unconverted.
bool differ(const CharSet *a, const CharSet *b) { return a && b && a != b; }

// A kind-42 record over p in this column's slot of `lobs`.
void point_lob(ZMVar *v, uint8_t *rec, const uint8_t *p, uint32_t len) {
  memset(rec, 0, BLOB_REC_LEN);
  rec[0] = (uint8_t)BLOB_BY_PTR;
  memcpy(rec + 4, &len, 4);
  memcpy(rec + 8, &p, sizeof p);
  // The cell's old value is released before its pointer is overwritten. The record holds only the
  // address of p, not the bytes.
  var_release(v);
  v->data.ptr = rec;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | BLOB_REC_LEN;
}

}  // namespace

void dat2record(Table *tab, const uint8_t *img, int64_t len, Record *rec, const CharSet *dump_cs,
                DumpLobRecs &lobs) {
  // Done first, so that a dropped, NULL or unsupported column needs no more than a continue below,
  // and no cell still points into lobs when it is resized.
  for (int i = 0; i < rec->col_num; ++i) {
    var_release(&rec->vals[i]);
    var_set_null(&rec->vals[i]);
  }
  int taken = 0;
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted) ++taken;
  // Two bits a column, rounded up to whole bytes: 5 columns give (5 + 3) / 4 = 2. Checked against
  // len before a bitmap byte is read.
  const int64_t bitmap = (taken + 3) / 4;
  if (bitmap > len) zm_raise(ERROR, ERR_DATA_FORMAT);
  // Sized once before the loop, as growing it later could move slots that cells already point to.
  // Slots go by table column i, so dropped columns have one too.
  lobs.resize((size_t)tab->field_num * BLOB_REC_LEN);
  const CharSet *db_cs = curr_thd ? curr_thd->db_cs : nullptr;
  int64_t p = bitmap;
  int k = 0;
  for (int32_t i = 0; i < tab->field_num && i < rec->col_num; ++i) {
    const FieldInfo &f = tab->fields[i];
    if (f.deleted) continue;
    // k counts the columns present in the image, while i counts all table columns. For k = 5 the
    // bits are 2 and 3 of byte 1.
    const uint8_t bits = (uint8_t)(img[k / 4] >> ((k % 4) * 2));
    ++k;
    if (bits & 1) continue;
    const int width = (bits & 2) ? 4 : 2;
    if (p + width > len) zm_raise(ERROR, ERR_DATA_FORMAT);
    uint32_t n = 0;
    for (int b = 0; b < width; ++b) n |= (uint32_t)img[p + b] << (8 * b);
    p += width;
    // Compared with the bytes left after the length field. The sign test keeps 4-byte lengths
    // within int32, so the casts of n to int below hold.
    if ((int64_t)n > len - p || (width == 4 && (int32_t)n < 0)) zm_raise(ERROR, ERR_DATA_FORMAT);
    const uint8_t *val = img + p;
    // Advanced before the type is looked at, so a column that is left NULL still has its bytes
    // skipped and the next one starts in the right place.
    p += n;
    ZMVar *v = &rec->vals[i];
    const int64_t most = max_len_of(f.type_id);
    if (most < 0) continue;
    if (most > 0 && (int64_t)n > most) zm_raise(ERROR, ERR_DATA_FORMAT);
    uint8_t *slot = lobs.data() + (size_t)i * BLOB_REC_LEN;
    switch (f.type_id) {
      case TID_CHAR:
        if (n > 0 && differ(dump_cs, db_cs))
          strconv(dump_cs, db_cs, (const char *)val, (int)n, v);
        else
          SetData(v, val, n);
        break;
      case TID_CLOB:
        if (n > 0 && differ(dump_cs, db_cs)) {
          int out = 0;
          char *conv = strconv(curr_mem(), dump_cs, db_cs, (const char *)val, (int)n, &out);
          set_mem_lob(v, conv, (uint32_t)out, 0);
          mc_free(mc_owner(conv), conv);
        } else {
          point_lob(v, slot, val, n);
        }
        break;
      case TID_BLOB: point_lob(v, slot, val, n); break;
      default: SetData(v, val, n); break;
    }
  }
}
