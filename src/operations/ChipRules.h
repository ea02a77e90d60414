#pragma once
// The small rules of a chip that both front ends share.

#include <cstdint>

// 0xA0 plus 8 for E2, 4 for E1, 2 for E0.
int32_t ComputeEpromadresse(bool e2, bool e1, bool e0);

// A range may end on the chip's last byte, never beyond it.
bool FitsChip(int64_t start, int64_t count, int64_t chipSize);
