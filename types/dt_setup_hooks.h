// The temporal readers that the settings loader calls (def_timezone,
// analyze_time), installed by start-up before the settings are loaded.
#pragma once

// Installs timez2sec and str2time as the runtime's time-setting hooks.
// Boot thread, before load_setups and before any other thread starts.
void install_setup_time_hooks();
