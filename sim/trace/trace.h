#pragma once
// Value Change Dump of the board's lines in virtual time (nanoseconds). Host code. Without an open
// trace every call returns at once and records nothing.
#include <cstdint>
#include <string>

namespace sim::trace {

// True while a trace is open: callers skip all trace work otherwise.
bool enabled();

// Declares a wire (before or during the run) and returns its id; the same name gives the same id.
// -1 when no trace is open or the filter leaves the name out. `initial` is its value at time 0.
int signal(const char* name, int width = 1, uint64_t initial = 0);

// A value change at the current virtual time.
void change(int id, uint64_t value);
// A value change at an explicit time (for bit streams within one event). A time before what the
// writer has already put out is taken as that time.
void change_at(int id, uint64_t value, uint64_t time_ns);

// Starts a trace into `path`. `filter`: comma-separated signal names to keep, empty for all.
// False (with `error` set) when the file cannot be created.
bool open(const std::string& path, const std::string& filter, std::string& error);
// Writes the dump and closes it; `end_ns` is the time of the last entry. False when writing failed.
bool close(uint64_t end_ns, std::string& error);

}  // namespace sim::trace
