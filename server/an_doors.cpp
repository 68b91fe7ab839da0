// The query analyser's doors to the request and the session: the bound
// parameters read with the request and the session's RETURN_ROWID option.
// Both live above the analyser (net/), so it reaches them through here.
// Rights tests of analysis and planning go to the privilege caches, and
// the analyser's planner door to the planner; the optimizer reads the
// session's optimizer mode.
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "server/boot.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan.h"

void fill_analysis_doors() {
  g_an_door.bound_param = [](int32_t idx, int32_t *type_id, const char **name, ZMVar **value) -> bool {
    Thd *t = curr_thd;
    if (idx < 0 || idx >= t->param_num || !t->params) return false;
    auto *p = (ZMParam *)t->params + idx;
    *type_id = p->type_id;
    *name = p->name;
    *value = &p->value;
    return true;
  };
  g_an_door.return_rowid = [](DBC *sess) -> int { return sess && sess->return_rowid; };
  g_cata_door.check_auth = [](int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int kind,
                              int right) { return sys_check_auth(db, user, obj, schema, owner, (int8_t)kind, right); };
  plan_fill_doors();
  opt_fill_doors();
  g_opt_door.optimizer_mode = []() -> int32_t {
    DBC *d = curr_thd->dbc;
    return d ? d->optimizer_mode : 0;
  };
}
