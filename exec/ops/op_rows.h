// Helpers the executor's sorting and join operators share: unpacking a row
// image into output cells, and the kill test every operator's next makes.
#pragma once

#include <cstdint>

struct ZMVar;

// Unpacks the SRow's columns into consecutive cells: NULL clears a cell, a
// field of up to 8 bytes is copied into the data word, a longer one is
// referenced where it lies (valid while the image is). An object a cell
// owned is freed first; a cell's own buffer is kept for later use.
void srow2vars(const uint8_t *srow, ZMVar *cells);
