// EXPLAIN's reply (dml_explain.h): the plan's text sent to the client as
// one column "plan_path", one row.
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "net/net_params.h"
#include "stmt/dml/dml_explain.h"

void send_explain(DMLNode *plan, bool verbose) {
  char *text = verbose ? explain_verbose_text(plan) : explain_text(plan);
  struct Free {
    char *t;
    ~Free() { mc_free(mc_owner(t), t); }
  } guard{text};
  send_str_var(curr_thd->dbc, "plan_path", text);
}
