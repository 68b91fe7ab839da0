// The dispatcher's doors (dispatch_door.h).
#include "stmt/dispatch/dispatch_door.h"

namespace {

DispatchDoors doors{};

}  // namespace

void set_dispatch_doors(const DispatchDoors &d) { doors = d; }
const DispatchDoors &dispatch_doors() { return doors; }
