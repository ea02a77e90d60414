#pragma once
// program: one image into chip after chip, each with its own stamp, recorded; on one port or on
// several at once, one thread each, all drawing from the one counter.

#include "Arguments.h"

int RunProgram(const Arguments &args);

// pool: the pools on a server, one pool's record as CSV, or a list loaded into a pool.
int RunPool(const Arguments &args);
