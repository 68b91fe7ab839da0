// The catalog rows behind the catalog core's door (core/cata_if.h): the
// SYS_DATABASES row of a database fetched for update (its id counters),
// and the first SYS_DEPENDS row of an object. Installed when the system
// tables open.
#pragma once

void install_cata_rows();
