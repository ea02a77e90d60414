#pragma once
// The production run's stamp and files as the command line names them: --serial-at, --serial,
// --serial-list, --serial-format, --pool, and the per-user folder of the states.

#include "Arguments.h"
#include "ProductionBatch.h"

#include <string>
#include <vector>

// --serial-at, --serial, --serial-list and --serial-format read and checked against the file's
// bytes and the chip; usage errors for anything missing, malformed or out of place.
production::Stamp ReadStamp(const Arguments &args, const std::vector<formats::MemoryRun> &runs,
                            int64_t chipSize);

// The per-user folder of production states and records (made when missing).
std::string ProductionFolder();
