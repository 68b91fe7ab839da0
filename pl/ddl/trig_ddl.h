// CREATE [OR REPLACE] TRIGGER on a table (statement 460).
#pragma once

struct CreateTrigStmt;

void ddl_cre_trig(CreateTrigStmt *stmt);
