// The kill doors: the transaction killer's ends of the cluster's waits,
// and the session manager's kill of a busy session's transaction.
#include "cluster/glock/gdl.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/stages/ej_registry.h"
#include "net/sess_mgr.h"
#include "server/boot.h"
#include "storage/txn/trans_kill.h"

void fill_kill_doors() {
  TransKillIf kif{};
  kif.abort_lock_waiter = [](int32_t thd_id, int code) { abort_lock_waiter(thd_id, code); };
  kif.abort_rpc_waiter = abort_rpc_waiter;
  kif.kill_proxy_workers = kill_proxy_workers;
  kif.kill_proxy_transs = kill_proxy_transs;
  kif.abort_stage_waiter = abort_stage_waiter;
  // Remote-call waits end by their answers or their node's death until the
  // cluster can stop them.
  set_trans_kill_if(kif);
  set_trans_killer([](TransCtl *t) { kill_root_trans(t); });
  // Calls 11 and 12 from other nodes reach this node's sessions.
  set_sess_kill_fns(kill_session, kill_session_trans);
}
