// SELECT ... INTO a table on a cluster of more than one node hands its
// rows to the importer of the door, over a real catalog (ddl_cata_env.h):
// every row added, the importer finished and destroyed once, also when the
// scan or the finish fails, and the error raised; on one node the rows
// are inserted and the importer is not used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "exec/expr/eval.h"
#include "runtime/sys_state.h"
#include "stmt/dml/sel_into_tab.h"
#include "storage/txn/lock.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/dml_env.h"

namespace sel_into_import_test {

using dml_test::ArrayScan;
using dml_test::Rows;

struct Calls {
  std::vector<std::string> added;
  int finished = 0, destroyed = 0;
  int finish_err = 0;
};
Calls *g_calls = nullptr;

class SelIntoImport : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    g_calls = &calls_;
    IntoImporter d{};
    d.create = [](Table *) -> void * { return g_calls; };
    d.add = [](void *p, Record *rec) {
      const ZMVar *v = var_deref(&rec->vals[0]);
      ((Calls *)p)->added.emplace_back((const char *)var_ptr(v), var_len(v));
    };
    d.finish = [](void *p) {
      ++((Calls *)p)->finished;
      if (((Calls *)p)->finish_err != 0) zm_raise(ERROR, ((Calls *)p)->finish_err);
    };
    d.destroy = [](void *p) { ++((Calls *)p)->destroyed; };
    set_into_importer(d);
    saved_nodes_ = max_node_num;
  }
  void TearDown() override {
    max_node_num = saved_nodes_;
    set_into_importer(IntoImporter{});
    g_calls = nullptr;
    ExecTest::TearDown();
  }

  SelectNode *plan_over(ArrayScan *scan, const char *table) {
    auto *p = (SelectNode *)mc_alloc0(plan_, sizeof(SelectNode));
    p->tag = 884;
    p->mem = plan_;
    p->limit = -1;
    p->root = scan;
    p->target_num = 1;
    p->frame_len = ArrayScan::frame_len(1);
    p->targets = (Target *)mc_alloc0(plan_, sizeof(Target) * 2);
    p->targets[0].name = mc_strdup(plan_, "C1");
    p->targets[0].type_id = TID_CHAR;
    p->targets[0].prec = 20;
    p->targets[0].value = make_scan_data(plan_, scan, 0, TID_CHAR);
    p->into_table = mc_strdup(plan_, table);
    return p;
  }

  Calls calls_;
  int32_t saved_nodes_ = 1;
};

TEST_F(SelIntoImport, RowsGoToTheImporterOnAClusterOnly) {
  ddl_cata::DdlCataEnv env;
  ddl_cata::DdlCataEnv::begin(false);
  const Rows rows = {{"a"}, {"b"}, {"c"}};
  struct {
    const char *name;
    int nodes;
    int64_t fail_at;   // the scan's error at this row
    int finish_err;
    int err;
    std::vector<std::string> added;
    int finished;
  } cases[] = {
      {"CL3", 2, -1, 0, 0, {"a", "b", "c"}, 1},
      {"CLFAIL", 2, 2, 0, ERR_DIV_ZERO, {"a", "b"}, 1},
      {"CLFIN", 2, -1, ERR_DUP_VAL_ON_INDEX, ERR_DUP_VAL_ON_INDEX, {"a", "b", "c"}, 1},
      {"ONE", 1, -1, 0, 0, {}, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    calls_ = Calls{};
    calls_.finish_err = k.finish_err;
    max_node_num = k.nodes;
    auto *scan = new (plan_) ArrayScan(&rows, 1);
    scan->fail_at = k.fail_at;
    scan->fail_no = ERR_DIV_ZERO;
    EXPECT_EQ(err_of([&] { do_select_into_table(plan_over(scan, k.name)); }), k.err);
    EXPECT_EQ(calls_.added, k.added);
    EXPECT_EQ(calls_.finished, k.finished);
    EXPECT_EQ(calls_.destroyed, k.finished) << "destroyed once whenever made";
    EXPECT_GE(scan->stops, 1) << "the scan is stopped";
  }
}

}  // namespace sel_into_import_test
