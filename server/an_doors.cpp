// The query analyser's doors to the request and the session: the bound
// parameters read with the request and the session's RETURN_ROWID option.
// Both live above the analyser (net/), so it reaches them through here.
#include "base/thd.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "server/boot.h"
#include "sql/analyze/an_door.h"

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
}
