// Installs what the layers below reach of the composite values: the
// executor's doors for constructors, members, elements, unpacking and
// collections as tables (exec/exec_doors.h), and the row builder's
// user-defined-type interface (storage/heap/row_image.h). Called once by
// pl_fill_doors at start-up.
#pragma once

void install_value_doors();
