// dmf_dump: lists the items of one modify-log chain, decoded.
//
//   dmf_dump <modi directory> <database id> <partition> [first file number]
//
// One line per item (file number, offset, kind, transaction, partition,
// source node, database, object, delivery and commit times in
// microseconds, data length), then for row items the table, key values
// and column values as "col:type=value", for statement items the SQL
// text and the table block. Skip items are not listed. Ends at the end of
// the data written so far; exit status 0, or 1 on a damaged item.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_decode.h"
#include "tools/modi/modi_reader.h"

namespace {

std::string vals(const std::vector<ModiVal> &vs) {
  std::string s = "[";
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(vs[i].col_no) + ":" + std::to_string(vs[i].type_id) + "=" + modi_val_text(vs[i]);
  }
  return s + "]";
}

void print_item(const ModiData *d) {
  const ModiHead &h = d->head;
  printf("fno=%d off=%lld kind=%d tid=%llu part=%u src=%u db=%d obj=%d deliver=%lld commit=%lld len=%d\n",
         h.file_no, (long long)h.offset, h.kind, (unsigned long long)h.tid, h.parti, h.src, h.db, h.obj,
         (long long)h.deliver_time, (long long)h.commit_time, h.data_len);
  if (h.kind >= 1 && h.kind <= 3) {
    ModiRow r;
    if (!decode_modi_row(h.kind, d->data(), h.data_len, &r)) {
      printf("  bad row body\n");
      return;
    }
    printf("  table=%s rowid=%llu.%llu keys=%s cols=%s", r.table.c_str(), (unsigned long long)r.rowid_pos,
           (unsigned long long)r.rowid_rec, vals(r.keys).c_str(), vals(r.cols).c_str());
    if (r.has_old) printf(" old=%s", vals(r.old_cols).c_str());
    printf("\n");
  } else if (h.kind >= 8 && h.kind <= 17) {
    ModiStmt s;
    if (!parse_modi_stmt(d->data(), h.data_len, &s)) {
      printf("  bad statement body\n");
      return;
    }
    printf("  sql=%s db=%d schema=%d", s.text.c_str(), s.db, s.schema);
    if (s.has_table) {
      printf(" table=%d:%s cols=", s.table_id, s.table_name.c_str());
      for (size_t i = 0; i < s.cols.size(); ++i) printf("%s%d:%s", i ? "," : "", s.col_nos[i], s.cols[i].c_str());
    }
    printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <modi directory> <database id> <partition> [first file number]\n", argv[0]);
    return 2;
  }
  set_modi_root(argv[1]);
  modi_open_retry_ms = 0;
  ModiReader::next_file_wait_ms = 0;
  int32_t db = atoi(argv[2]);
  uint32_t parti = (uint32_t)atoi(argv[3]);
  int32_t fno = argc > 4 ? atoi(argv[4]) : 0;
  ModiReader r(db, parti, fno, 0);
  if (r.fd() < 0) {
    fprintf(stderr, "cannot open %s\n", modi_data_path(db, parti, fno).c_str());
    return 1;
  }
  try {
    while (ModiData *d = r.read_item(false)) {
      print_item(d);
      mc_free(mc_owner(d), d);
    }
  } catch (ZMEx &e) {
    // The file after the last end item not made yet: the end of the chain.
    if (e.no == ERR_OPEN_FILE) return 0;
    fprintf(stderr, "error %d at file %d offset %lld\n", e.no, r.file_no(), (long long)r.offset());
    return 1;
  }
  return 0;
}
