// The dependency rows of a compiled stored program: one SYS_DEPENDS row
// per object its code uses (the compiler's items) and per object named in
// the access trees of its SQL, the program as the dependant.
#pragma once

struct List;

void reg_proc_depends(int db, List *depends, int owner, int id, int kind = 7);
