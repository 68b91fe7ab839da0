// Start-up of the modify log (boot step 25) and the filling of the doors
// through which the layers below reach it.
//
//   init_modi_sender        every node, at step 8: the sending side's doors
//                           (row capture, DDL items, transaction control,
//                           pause and resume, kinds 64..66 delivered here)
//   modi_single_node_setup  a single node: itself the only modify-log node
//   open_modify_logs        "/MODI" mounted (./XHOME/XMODI by default), the
//                           partitions of this node opened from the chains
//                           SYS_MODIFY_LOGS lists, the threads started
//
//   sync_modify_logs        joining a running cluster of two modify-log
//                           nodes: each partition aligned with its peer
//                           when that is up (modi_join.h), sending paused
//                           cluster-wide meanwhile
//
// A partition count that is not a multiple of the modify-log node count
// leaves partitions without a thread on a node their items go to: the
// start refuses it (console line, exit status 3).
#pragma once

void init_modi_sender_doors();
void modi_single_node_setup();
void open_modify_logs();
void sync_modify_logs();
// Opens the chains of partition p listed in SYS_MODIFY_LOGS (every row of
// the partition, whatever its database).
void open_modi_parti_logs(int parti);
// Every chain of every held partition continues in a new file (the start
// of a whole cluster). The chains' catalog rows are shared by both copies
// and each copy opens at the number it reads there: at a cluster start the
// new numbers are recorded only once every node passed the barrier after
// this step (modi_record_segments), as a copy reading after the other's
// record would start one file further and the copies would part.
void modi_inc_segment(bool record = true);
// Records every held chain's current file number where this node is the
// major copy.
void modi_record_segments();
