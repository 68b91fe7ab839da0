// The row loop of the scans that read their rows group by group of sorted
// positions through a position unit (UIdxScan): BtUniScan, BmpIdxScan,
// FtIdxScan, RtIdxScan. The caller has checked `done` and the no-rows mark
// and counted the call.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/uidx_scan.h"

// The next row of the current group that `accept(frame)` takes, its cells
// in `head`; when a group ends, `start(first)` fills the unit with the
// group from position `first` of `groups`. False, `done` set, after the
// last group.
template <class Start, class Accept>
bool next_in_pos_groups(UIdxScan &unit, char *frame, ScanHead *head, uint8_t &done, int64_t groups, Start start,
                        Accept accept) {
  for (;;) {
    if (unit.next(frame)) {
      head->cells = unit.head(frame)->cells;
      if (accept(frame)) return true;
      continue;
    }
    unit.stop(frame);
    int32_t last = unit.st(frame)->last;
    if (last + 1 >= groups) {
      done = 1;
      return false;
    }
    start(last + 1);
    if (!unit.begin(frame)) {
      done = 1;
      return false;
    }
  }
}
