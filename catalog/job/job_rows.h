// The SYS_JOBS rows a database drop takes out. Jobs are scheduled only
// from enabled rows, so disabling them first keeps any from starting
// while the database goes offline; the rows are deleted with the
// database's other objects.
//
// Both walk the rows of one database with a modifying catalog cursor in
// the caller's transaction; errors of the cursor propagate.
#pragma once

// Sets ENABLE false on every enabled job of database `db` and takes it
// off this node's queue when this node schedules the database.
void set_all_job_disable(int db);
// Deletes every job of database `db` that is not a system job.
void drop_all_job(int db);
