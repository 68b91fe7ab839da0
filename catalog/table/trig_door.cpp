/*
 * Holds the trigger hooks, zero-initialised so that nothing fires until they are filled.
 */
#include "catalog/table/trig_door.h"

TrigDoor g_trig_door{};
