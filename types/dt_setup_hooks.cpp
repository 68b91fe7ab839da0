// The runtime sits below the temporal types, so its settings loader reaches
// the zone and time-of-day readers through hooks; this file supplies them.
#include "types/dt_setup_hooks.h"

#include "base/setup.h"
#include "runtime/setup_file.h"
#include "types/dt_zone_text.h"
#include "types/time_type.h"

void install_setup_time_hooks() {
  static const SetupTimeHooks hooks = {timez2sec, str2time};
  set_setup_time_hooks(&hooks);
}
