// Start-up: the modify log's built-ins and its part of DROP DATABASE
// (modi_doors.cpp).
#pragma once

void fill_modi_doors();
