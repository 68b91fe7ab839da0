// Build-time text printed in the start-up banner.
#include "runtime/sys_state.h"

const char *const ZAMO_BUILD_TEXT = __DATE__ " " __TIME__;
