// The start-up check of the doors (door_check.h).
#include "server/door_check.h"

#include <cstring>

#include "catalog/cons/cons_expr_if.h"
#include "catalog/parti/parti_if.h"
#include "catalog/table/tab_ddl_if.h"
#include "exec/exec_doors.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/dispatch/dispatch_door.h"

#define NOT_LANDED(T, slot, owner) NotLandedSlot{offsetof(T, slot), #slot, owner}

std::vector<std::string> door_slots_left_at_default(const DoorTableCheck &t) {
  std::vector<std::string> left;
  const auto *cur = static_cast<const unsigned char *>(t.installed);
  for (size_t off = 0; off < t.size; off += sizeof(void *)) {
    if (memcmp(cur + off, t.defaults.data() + off, sizeof(void *)) != 0) continue;
    bool excused = false;
    for (const NotLandedSlot &n : t.not_landed) excused = excused || n.offset == off;
    if (!excused) left.push_back(std::string(t.table) + " slot #" + std::to_string(off / sizeof(void *)));
  }
  return left;
}

namespace {

constexpr const char *kPl = "the procedural language (pl/)";
constexpr const char *kCluster = "the cluster's remote calls";

std::vector<DoorTableCheck> start_door_tables() {
  std::vector<DoorTableCheck> v;
  v.push_back(door_table_check("TabDdlIf", tab_ddl_if(), tab_ddl_if_defaults(),
                               {NOT_LANDED(TabDdlIf, modi_send_ddl, "the modify log (tools/)"),
                                NOT_LANDED(TabDdlIf, build_fullt_index, "full-text indexes"),
                                NOT_LANDED(TabDdlIf, build_bitmap_index, "bitmap indexes"),
                                NOT_LANDED(TabDdlIf, rfc_check_btlet, kCluster),
                                NOT_LANDED(TabDdlIf, rfc_btlet_get_min_val, kCluster),
                                NOT_LANDED(TabDdlIf, rfc_btlet_get_max_val, kCluster)}));
  v.push_back(door_table_check("ConsExprIf", cons_expr_if(), cons_expr_if_defaults(), {}));
  v.push_back(door_table_check("PartiIf", parti_if(), parti_if_defaults(), {}));
  v.push_back(door_table_check("DdlDoors", ddl_doors(), ddl_doors_defaults(),
                               {NOT_LANDED(DdlDoors, trig_depth, kPl)}));
  v.push_back(door_table_check("ExecDoors", exec_doors(), ExecDoors{},
                               {NOT_LANDED(ExecDoors, user_func, kPl), NOT_LANDED(ExecDoors, construct, kPl),
                                NOT_LANDED(ExecDoors, cursor_col, kPl), NOT_LANDED(ExecDoors, rec_member, kPl),
                                NOT_LANDED(ExecDoors, cur_member, kPl), NOT_LANDED(ExecDoors, coll_member, kPl),
                                NOT_LANDED(ExecDoors, unpack_udt, kPl),
                                NOT_LANDED(ExecDoors, stage_rows, "the distributed stages"),
                                NOT_LANDED(ExecDoors, coll_count, kPl), NOT_LANDED(ExecDoors, coll_exists, kPl),
                                NOT_LANDED(ExecDoors, coll_elem, kPl), NOT_LANDED(ExecDoors, object_members, kPl)}));
  v.push_back(door_table_check("DispatchDoors", dispatch_doors(), DispatchDoors{},
                               {NOT_LANDED(DispatchDoors, in_trigger, kPl), NOT_LANDED(DispatchDoors, in_proc, kPl),
                                NOT_LANDED(DispatchDoors, run_proc, kPl),
                                NOT_LANDED(DispatchDoors, close_proc_cursors, kPl),
                                NOT_LANDED(DispatchDoors, halt_cluster, "the cluster-wide stop")}));
  return v;
}

}  // namespace

std::vector<std::string> check_start_doors() {
  std::vector<std::string> faults;
  for (const DoorTableCheck &t : start_door_tables()) {
    std::vector<std::string> left = door_slots_left_at_default(t);
    faults.insert(faults.end(), left.begin(), left.end());
  }
  return faults;
}
