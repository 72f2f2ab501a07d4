#pragma once
// Command line of orvanta-sim.
#include <cstdint>
#include <string>

namespace simulator {

struct Options {
    std::string sd_dir;
    std::string sd_image;  // an SD card image with two partitions instead of the folder
    std::string sd_fault;
    std::string flash_path;
    std::string nvm_path;
    std::string wireless_dir;
    std::string wireless_fault;
    std::string board_path;     // --board FILE
    std::string trace_path;     // --trace FILE.vcd
    std::string trace_signals;  // --trace-signals LIST (empty: all)
    std::string screens_dir;    // --screens DIR: every new picture of each panel as PNG
    std::string movie_path;     // --movie FILE.gif: both panels over the run
    std::string ui_log_path;    // --ui-log FILE: the texts on each panel as they change
    std::string write_log_path;  // --write-log FILE: one line per write to flash or card
    bool window = false;        // --window: a live window of both panels at wall-clock pace
    bool debug = false;
    bool realtime = false;
    bool help = false;
    bool stats = false;  // print virtual time, wall time and the heap peak at the end
    uint64_t max_time_us = 600ull * 1000 * 1000;
    uint64_t power_cut_us = 0;  // 0: none; otherwise power is lost at this virtual time
    uint64_t power_cut_write = 0;  // 0: none; otherwise power is lost during this write (1: the first)
    double power_cut_share = 0.5;  // of the cut write's bytes, the share that reaches the medium
    uint64_t seed = 0x4f7276616e746121ull;
};

bool parse_options(int argc, char** argv, Options& options, std::string& error);
std::string usage();  // the synopsis, shown with a usage error
std::string help();   // the synopsis and a line or two per option (--help)
// Creates the card folder with its two storages when missing (nothing for a card image).
bool prepare_card(const Options& options, std::string& error);

}  // namespace simulator
