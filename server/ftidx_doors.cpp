// The full-text doors: replay of the ftlet records (before any
// roll-forward), the receiver of build pipe 28, the handlers of LOAD / RECOMPILE VOCABLE TABLE and the
// dictionary loader of index definitions.
#include "catalog/table/idx_def.h"
#include "cluster/remote/rpc_ft_build.h"
#include "server/boot.h"
#include "sql/analyze/analyze.h"
#include "stmt/dispatch/stmt_reg.h"
#include "stmt/sess/voc_stmt.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"

void fill_ftidx_doors() {
  init_ftlet();
  init_rpc_ft_build();
  init_ft_patt();
  set_stmt_handler(433, run_load_vocable);
  set_stmt_handler(434, run_compile_vocable);
  IdxFuncIf f{};
  f.load_vocable_table = [](const char *name) -> void * { return load_vocable_table(name, false); };
  set_idx_func_if(f);
}
