// The probe's distributed-stage commands (probe_stages.cpp).
#pragma once

#include <string>

void init_probe_stages();
// Runs a stage command line; false when the line is none of them.
// `answer` prints one answer line (it may be called later, from another
// thread).
bool probe_stage_cmd(const std::string &line, void (*answer)(const std::string &));
