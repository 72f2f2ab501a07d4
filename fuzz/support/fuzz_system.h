#pragma once
// One simulated run shared by every input of a fuzz target: the core runtime and the storage
// service on a scratch card start once, and each input's body runs as system code in the run's
// task "Fuzz". The card lives in a fresh folder under $TMPDIR, removed at exit.
//
// ORVANTA_FUZZ_CONSOLE=1 copies the run's console to standard error (for looking at one input).
//
// A run that ends (a fatal check, a crash report) aborts the process with the run's message and the
// tail of its console, so that libFuzzer keeps the input that caused it.
#include <storage/storage.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

// Runs `body` as system code inside the shared run and returns when it has finished.
void run(const std::function<void()>& body);

// The storage record (valid inside a body).
Storage* storage();

// Host side, between bodies: writes a card file ("ext/a.bin" for /ext/a.bin), creating its folders.
void write_card_file(const std::string& relative, const uint8_t* data, size_t size);
// Host side: removes a card folder or file with everything in it.
void remove_card_path(const std::string& relative);
// Host side: aborts when anything but the card appeared in the card's parent folder (a path from
// the card reached outside it).
void check_nothing_outside_card();

}  // namespace fuzz
