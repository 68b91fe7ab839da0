// The importer of SELECT ... INTO a table (imp_into.h).
#include "tools/import/imp_into.h"

#include "catalog/table/table.h"
#include "storage/heap/row_check.h"
#include "stmt/dml/sel_into_tab.h"
#include "tools/import/imp_defs.h"
#include "tools/import/tab_import.h"

namespace {

// Registers four captureless callbacks that share one heap-allocated IntoImp through a void
// pointer: create makes it, add checks and inserts each record, finish flushes, and destroy frees
// it without flushing.
struct IntoImp {
  explicit IntoImp(Table *t) : tab(t), defs(t), imp(new TableImport2(t)) {}
  ~IntoImp() { delete imp; }
  IntoImp(const IntoImp &) = delete;
  IntoImp &operator=(const IntoImp &) = delete;

  Table *tab;
  ImportDefs defs;
  TableImport *imp;
};

}  // namespace

void install_into_importer() {
  IntoImporter d{};
  d.create = [](Table *tab) -> void * { return new IntoImp(tab); };
  d.add = [](void *p, Record *rec) {
    auto *x = (IntoImp *)p;
    // The check precedes store_lobs, so a record it refuses by raising has stored no large
    // objects.
    check_insert_record(&x->defs.def, rec);
    x->imp->store_lobs(x->tab, rec);
    x->imp->insert(rec);
  };
  d.finish = [](void *p) { ((IntoImp *)p)->imp->flush(); };
  d.destroy = [](void *p) { delete (IntoImp *)p; };
  set_into_importer(d);
}
