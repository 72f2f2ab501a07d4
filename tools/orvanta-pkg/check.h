#pragma once
// Package validation with the device's own code: the manifest stage and the DFU stages of an
// update, run on a simulated device whose card holds the staged package.
#include "common.h"

namespace pkg {

struct CheckOptions {
    fs::path package;
    bool log = false;  // the device's whole console to standard error
};

// Prints the conclusion on standard output; kExitInvalid for a package the device refuses.
int check_package(const CheckOptions& options);

}  // namespace pkg
