// Fills the job runner's doors (catalog/job/job_run.h JobRunIf,
// catalog/job/job_cata.h JobProcIf): the internal session a run works in,
// SQL text, procedural blocks and stored procedures. Start-up.
#pragma once

void install_job_actions();
