#pragma once
// The simulator's scopes for tests that run on the target as well: there every allocation is the
// system's and a run is the image's one run, so the scopes mark nothing.
#include <stdint.h>

#include <string>

namespace sim {

struct HostScope {
    HostScope() {}
};

struct SystemScope {
    SystemScope() {}
};

enum class OutcomeKind { Finished, Reset, Crash, TimeLimit, Idle };

struct Outcome {
    OutcomeKind kind = OutcomeKind::Finished;
    std::string message;
    uint64_t time_us = 0;
};

}  // namespace sim
