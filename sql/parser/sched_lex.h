// Fills the repeat-rule grammar's token door (catalog/job/job_rule.h) with
// the SQL lexer. Start-up, before any job is added.
#pragma once

void install_sched_lexer();
