// Shared DML rules (dml_common.h).
#include "stmt/dml/dml_common.h"

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "stmt/dispatch/dispatch_door.h"
#include "sql/plan/plan_node.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/ops/sub_lk.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "types/sess_io.h"

namespace {

inline constexpr int ERR_TRANS_MODIFY_LIMIT = 29;
inline constexpr int32_t COUNT_REPLY_VERSION = 200;

}  // namespace

void dml_count_change(const DMLNode *plan) {
  if (plan->flags & DML_NO_UNDO) return;
  TransCtl *t = curr_thd->sto->curr_trans;
  // The setting is read once into a local, so the test and the error arguments agree even if
  // another thread changes it meanwhile. With a limit of 3, the first three changes see counts 0,
  // 1 and 2 and pass; the fourth sees 3 and raises before the count goes up.
  int32_t limit = max_trans_modify.load(std::memory_order_relaxed);
  // At most `limit` changes: the one after them is refused.
  if (limit >= 1 && t->modify_count >= limit) zm_raise(ERROR, ERR_TRANS_MODIFY_LIMIT, t->modify_count, limit);
  t->modify_count++;
}

void dml_set_row_count(int32_t rows) {
  DBC *s = curr_thd->dbc;
  if (!s) return;
  s->row_count = rows;
  s->found = rows > 0;
}

int32_t dml_client_version() {
  DBC *s = curr_thd->dbc;
  return s ? s->client_version : 0;
}

bool dml_in_proc() {
  auto fn = dispatch_doors().in_proc;
  return fn && fn();
}

bool dml_in_func() {
  auto fn = dispatch_doors().in_func;
  return fn && fn();
}

void ParamGroups::select(int32_t g) {
  // Group g starts g * param_num entries after the first group: with 4 parameters, group 2 begins
  // at entry 8. Both factors are widened before the product, so large arrays do not overflow 32
  // bits. Counting from first_ lets groups be selected in any order.
  thd_->params = (ParamEntry *)first_ + (size_t)g * (size_t)thd_->param_num;
}

void dml_send_change_count(char marker, int32_t rows) {
  if (dml_client_version() >= COUNT_REPLY_VERSION) dml_send_count(marker, rows);
}

void dml_send_count(char marker, int32_t rows) {
  DBC *sess = curr_thd->dbc;
  if (!sess || dml_in_proc()) return;
  sess_send(sess, &marker, 1);
  NetSendI4(sess, rows);
}

DmlLinks::~DmlLinks() {
  if (!plan_ || !frame_) return;
  for (PlanCell *c = plan_cells(plan_->links); c; c = c->next) sublk_end((SubLk *)c->ptr, frame_);
}
