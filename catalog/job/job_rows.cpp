/*
 * Walks one database's job rows through a modifying cursor, either disabling the enabled ones and
 * unqueuing them, or deleting those that are not system jobs.
 */
#include "catalog/job/job_rows.h"

#include <memory>
#include <vector>

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/job/job_queue.h"
#include "catalog/job/job_rfc.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"

namespace {

std::unique_ptr<CScan> job_rows(int db) {
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(SYSTAB_JOBS), nullptr, nullptr, true));
}

}  // namespace

void set_all_job_disable(int db) {
  std::unique_ptr<CScan> cs = job_rows(db);
  if (!cs->begin()) return;
  Table *t = cs->table();
  // One set of cells serves the whole walk; init_record sets it up again for each row.
  std::vector<ZMVar> cells((size_t)t->field_num);
  while (cs->next()) {
    if (!get_field_bool(cs.get(), "ENABLE")) continue;
    Record rec{(uint16_t)t->field_num, cells.data()};
    init_record(&rec, cs.get());
    set_field_bool(&rec, t, "ENABLE", 0);
    cs->update(&rec);
    int job_id = get_field_i4(cs.get(), "JOB_ID");
    // The queue entry lives on the database's scheduling master, so on other nodes the removal
    // goes there by call. The master is looked up for each row, so a change during the walk is
    // followed.
    int m = job_master_nid(db);
    if (m == my_node_id)
      sched_queue_remove_job(db, job_id);
    else
      rfc_sched_queue_remove_job((uint16_t)m, db, job_id);
  }
}

void drop_all_job(int db) {
  std::unique_ptr<CScan> cs = job_rows(db);
  if (!cs->begin()) return;
  while (cs->next())
    if (!get_field_bool(cs.get(), "IS_SYS")) cs->remove();
}
