// The torture node's power cut (tests/common/power_cut.h): with
// ZAMO_TORTURE_POWERCUT=1 the file layer keeps what no sync made durable,
// and SIGUSR2 cuts the power: the node kills itself at once (SIGKILL),
// then a child it forked undoes what was not durable (dropped, kept or
// torn; files made, renamed or removed and folders made in folders not
// synced since go back) and prints "POWER CUT <files> <writes> <dropped>
// <torn> <entries>" (after "POWER CUT FAILED" when something could not be
// undone) on the node's output, which closes when the child ends.
#pragma once

#include <cstdint>

namespace torture {

// Call before any other thread starts (SIGUSR2 is blocked in all of
// them); `seed` draws the cut's choices.
void arm_power_cut(uint64_t seed);

}  // namespace torture
