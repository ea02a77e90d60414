#pragma once
// The window's production batch between its start and its stop: the image, the stamp and the
// counter it draws from (a state file, or a pool on a server), and what its chips came to.

#include "ChipLoop.h"
#include "ProductionBatch.h"
#include "ServerPool.h"

#include <memory>
#include <vector>

struct TProductionRun {
    std::vector<formats::MemoryRun> image;
    production::Stamp stamp;                // the batch refers to it: it stays in place
    std::shared_ptr<pool::ServerPool> pool; // the server's pool the batch draws from, if any
    std::unique_ptr<production::Batch> batch;
    production::PortTally tally;
};
