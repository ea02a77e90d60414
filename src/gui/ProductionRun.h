#pragma once
// The window's production batch between its start and its stop: the image, the stamp and the
// counter it draws from, and what its chips came to.

#include "ChipLoop.h"
#include "ProductionBatch.h"

#include <memory>
#include <vector>

struct TProductionRun {
    std::vector<formats::MemoryRun> image;
    production::Stamp stamp; // the batch refers to it: it stays in place
    std::unique_ptr<production::Batch> batch;
    production::PortTally tally;
};
