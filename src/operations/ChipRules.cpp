/*
 * Adds up pin weights, E2 with E0 giving 0xAA, and checks range ends.
 */
#include "ChipRules.h"

int32_t ComputeEpromadresse(bool e2, bool e1, bool e0) {
    return 0xA0 + (e2 ? 8 : 0) + (e1 ? 4 : 0) + (e0 ? 2 : 0);
}

bool FitsChip(int64_t start, int64_t count, int64_t chipSize) {
    return start + count <= chipSize;
}
