// The procedural language's registrations with the layers below it: the
// stored-program door's routines (sql/analyze/prog_door.h), the kind-7
// closer (catalog/obj/obj_ops.h), the DDL doors' compile marker and
// RECOMPILE (stmt/ddl/ddl_doors.h), the policy door's function lookup
// (catalog/auth/vpd_policy.h), and the handlers of CREATE PROCEDURE /
// FUNCTION and DISASSEMBLE (stmt/dispatch/stmt_reg.h).
#pragma once

// Start-up, boot thread, before requests run.
void pl_fill_doors();
