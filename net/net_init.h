// Start-up of the client front end: the session manager, the thread
// bodies of the listener and receive threads (by use_std_nio and
// max_act_conn_num), the session I/O the value writers use, the
// active-session counts of the cluster, the error log's session columns,
// the statement canceller (a statement of a transaction being killed
// stops at its next wait, SLEEP included) and the dead-session job. Once, on the boot thread, at the session
// manager's place in the start-up order.
#pragma once

void init_net_front();
// The value writers' session I/O alone (part of init_net_front).
void install_sess_io();
// Stops the listener and receive threads of the running variant.
void stop_net_front();
