// The torture node's DDL kill point, switched on from the environment:
//
//   ZAMO_TORTURE_DDL_KILL   a text: a DDL statement whose text holds it
//                           ends the node by SIGKILL once its transaction
//                           has committed, before the stores it freed are
//                           dropped; the node prints "DDL KILLED AT
//                           COMMIT" first
#pragma once

namespace torture {

// Installs the kill point when asked for; before any request runs.
void arm_ddl_kill();

}  // namespace torture
