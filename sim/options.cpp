/*
 * Turns the simulator's command line into an Options object, supplies its help text and creates
 * the folders of a card directory. parse_options walks the arguments once, converting numbers
 * through the three static parsers, and checks combinations of options only after the loop, so
 * their order on the command line is free. Failures are reported as a false return with a message
 * in the error string, and the options may then be partly filled. prepare_card is the one step
 * here that touches the file system and relies on options that were already accepted.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace simulator {

// Ends with a newline so that help() can append its text directly. The list is kept by hand: an
// option added to parse_options has to be added here and in help() too.
std::string usage() {
    return "usage: orvanta-sim (--sd DIR | --sd-image FILE [--sd-fault SPEC]) [--flash FILE] [--nvm FILE] "
           "[--debug]\n"
           "                   [--realtime] [--max-time SECONDS] [--seed N] [--stats] [--wireless-dir DIR]\n"
           "                   [--wireless-fault SPEC] [--power-cut MS]\n"
           "                   [--power-cut-write N [--power-cut-share F]] [--write-log FILE] [--board "
           "FILE]\n"
           "                   [--trace FILE.vcd [--trace-signals LIST]] [--screens DIR] [--movie FILE.gif]\n"
           "                   [--ui-log FILE] [--window] [--help]\n";
}

// The defaults quoted in the text are plain words. parse_options assigns a field only when its
// option is given, so the real defaults are those of the Options object passed in, and both must
// change together.
std::string help() {
    return usage() +
           "Boots the simulated device on a card and shows its console on standard output; the\n"
           "simulator's own lines, the outcome last, go to standard error.\n"
           "  --sd DIR               card root (DIR/bkp, DIR/ext), created if missing\n"
           "  --sd-image FILE        an SD card image instead (partition 1 backup, 2 external), e.g. from\n"
           "                         orvanta-pkg card; blocks are written to the file at once\n"
           "  --sd-fault SPEC        card faults, a comma list of read-error@N, write-error@N, hang@N (block "
           "N),\n"
           "                         remove@MS (leaves the slot MS ms into the run), write-protect,\n"
           "                         locked, no-wide-bus, cid-error, csd-error, scr-error, status-error\n"
           "  --flash FILE           the 4 MiB internal flash image, created erased, written back at the "
           "end\n"
           "  --nvm FILE             backup registers (boot mode, flags, RTC) kept across runs\n"
           "  --debug                sets the debug flag in the backup registers (log level Debug)\n"
           "  --realtime             paces virtual time to the wall clock\n"
           "  --max-time SECONDS     virtual-time limit of the run (default 600)\n"
           "  --seed N               seeds the hardware random generator (fixed by default)\n"
           "  --stats                prints virtual and wall time, the heap peak and the frames per panel\n"
           "  --wireless-dir DIR     keeps the images the wireless module installed\n"
           "  --wireless-fault SPEC  wireless-module faults, a comma list of silent, nak@N, corrupt@N, "
           "hangup@N,\n"
           "                         install-fail, install-hang, max-speed=BAUD; once: limits an item to one "
           "reset\n"
           "  --power-cut MS         loses power MS virtual milliseconds into the run (exit 3)\n"
           "  --power-cut-write N    loses power during the run's N-th write (flash erase or program, card\n"
           "                         block, folder file write; --stats counts them) (exit 3)\n"
           "  --power-cut-share F    the share (0 to 1) of the cut write's bytes that reach the medium\n"
           "                         (default 0.5)\n"
           "  --write-log FILE       one line per write: its number, kind, virtual time (us) and bytes\n"
           "  --board FILE           the board as a JSON file: battery, charger and USB-C port timeline\n"
           "  --trace FILE.vcd       a Value Change Dump of the board's lines (I2C, SPI, UARTs, CC, LED "
           "chain)\n"
           "  --trace-signals LIST   keeps only the listed lines in the trace (comma list; needs --trace)\n"
           "  --screens DIR          every new picture of each panel as a PNG file named by its virtual "
           "time\n"
           "  --movie FILE.gif       an animated GIF of both panels over the run\n"
           "  --ui-log FILE          one line per change of a panel's texts: SECONDS front|back \"text\" "
           "...\n"
           "  --window               both panels live in a window, virtual time paced to the wall clock\n"
           "  --help, -h             this text\n"
           "Exit status: 0 reset (update succeeded), 1 update failed or the run stopped, 2 crash, 3 power "
           "cut,\n"
           "64 bad usage.\n";
}

// Converts seconds to the nearest microsecond: "1.5" gives 1500000. The result is usable only when
// the function returns true.
static bool parse_seconds(const std::string& text, uint64_t& us) {
    if(text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    double seconds = std::strtod(text.c_str(), &end);
    // A non-zero *end means trailing text, as in "10s", or no number at all. Writing !(seconds >
    // 0) rather than seconds <= 0 also rejects NaN, and the upper bound stops infinity and keeps
    // the product at 1e15 or less, well within 64 bits.
    if(errno || *end || !(seconds > 0) || seconds > 1e9) return false;
    us = static_cast<uint64_t>(seconds * 1e6 + 0.5);
    // A positive value can still round to nothing: 0.0000004 s becomes 0.4 + 0.5, cut to 0, and is
    // refused.
    return us > 0;
}

static bool parse_share(const std::string& text, double& share) {
    // Without this test an empty text would pass as share 0, because strtod returns 0 and leaves
    // end at the terminator.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    share = std::strtod(text.c_str(), &end);
    // Both ends of the range are allowed; NaN fails the comparisons.
    return !errno && !*end && share >= 0 && share <= 1;
}

static bool parse_u64(const std::string& text, uint64_t& value) {
    // strtoull accepts a minus sign and wraps the value, so "-1" would otherwise read as the
    // largest 64-bit number.
    if(text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Overflow shows up in
    // errno.
    value = std::strtoull(text.c_str(), &end, 0);
    return !errno && !*end;
}

// Stops at the first bad argument. When an option with a value is repeated, the last one wins.
bool parse_options(int argc, char** argv, Options& options, std::string& error) {
    // Remembers that the option was present, which the share itself cannot tell, since any value
    // from 0 to 1 is valid.
    bool share_given = false;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument as it stands, even if it begins with dashes, and advances the
        // loop index so that the loop does not read it again as an option.
        auto value = [&](std::string& out) {
            if(i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        // The loop goes on after this, so a bad argument later on the line is still an error.
        if(arg == "--help" || arg == "-h") {
            options.help = true;
        } else if(arg == "--sd") {
            // Paths are stored unchecked. An empty one counts as not given in the checks after the
            // loop, which test for empty strings.
            if(!value(options.sd_dir)) return false;
        } else if(arg == "--sd-image") {
            if(!value(options.sd_image)) return false;
        } else if(arg == "--sd-fault") {
            if(!value(options.sd_fault)) return false;
        } else if(arg == "--flash") {
            if(!value(options.flash_path)) return false;
        } else if(arg == "--nvm") {
            if(!value(options.nvm_path)) return false;
        } else if(arg == "--wireless-dir") {
            if(!value(options.wireless_dir)) return false;
        } else if(arg == "--wireless-fault") {
            if(!value(options.wireless_fault)) return false;
        } else if(arg == "--board") {
            if(!value(options.board_path)) return false;
        } else if(arg == "--screens") {
            if(!value(options.screens_dir)) return false;
        } else if(arg == "--movie") {
            if(!value(options.movie_path)) return false;
        } else if (arg == "--write-log") {
            if (!value(options.write_log_path)) return false;
        } else if (arg == "--ui-log") {
            if(!value(options.ui_log_path)) return false;
        } else if (arg == "--window") {
            options.window = true;
        } else if (arg == "--trace") {
            if(!value(options.trace_path)) return false;
        } else if (arg == "--trace-signals") {
            if(!value(options.trace_signals)) return false;
            // An empty list would look the same as an absent option to the check after the loop,
            // so it is refused here.
            if(options.trace_signals.empty()) {
                error = "--trace-signals takes a comma-separated list of signal names";
                return false;
            }
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--max-time") {
            if(!value(text)) return false;
            if(!parse_seconds(text, options.max_time_us)) {
                error = "--max-time takes a positive number of seconds, not '" + text + "'";
                return false;
            }
        } else if (arg == "--power-cut") {
            if(!value(text)) return false;
            uint64_t ms = 0;
            // The upper bound keeps the conversion to microseconds below from wrapping around 64
            // bits.
            if(!parse_u64(text, ms) || ms == 0 || ms > UINT64_MAX / 1000) {
                error = "--power-cut takes a positive number of milliseconds, not '" + text + "'";
                return false;
            }
            options.power_cut_us = ms * 1000;
        } else if (arg == "--power-cut-write") {
            if (!value(text)) return false;
            // Zero is refused because the check of --power-cut-share below reads it as no cut
            // requested.
            if (!parse_u64(text, options.power_cut_write) || options.power_cut_write == 0) {
                error = "--power-cut-write takes a positive write number, not '" + text + "'";
                return false;
            }
        } else if (arg == "--power-cut-share") {
            if (!value(text)) return false;
            if (!parse_share(text, options.power_cut_share)) {
                error = "--power-cut-share takes a fraction from 0 to 1, not '" + text + "'";
                return false;
            }
            share_given = true;
        } else if (arg == "--seed") {
            if(!value(text)) return false;
            // Zero is a valid seed, unlike the numbers of the power-cut options.
            if(!parse_u64(text, options.seed)) {
                error = "--seed takes an unsigned number, not '" + text + "'";
                return false;
            }
        } else {
            error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    if(!options.trace_signals.empty() && options.trace_path.empty()) {
        error = "--trace-signals needs --trace FILE.vcd";
        return false;
    }
    // Help needs no card, so the remaining checks are skipped.
    if(options.help) return true;
    if (share_given && !options.power_cut_write) {
        error = "--power-cut-share needs --power-cut-write N";
        return false;
    }
    // The two tests are equal when both options are missing or both are given; whether sd_dir is
    // empty then tells which message fits.
    if(options.sd_dir.empty() == options.sd_image.empty()) {
        error = options.sd_dir.empty() ? "--sd DIR or --sd-image FILE is required"
                                       : "--sd and --sd-image exclude each other";
        return false;
    }
    if(!options.sd_fault.empty() && options.sd_image.empty()) {
        error = "--sd-fault needs --sd-image";
        return false;
    }
    return true;
}

// Does nothing for a card image. For a folder card it creates the root and both storage folders,
// including missing parents, and leaves existing ones as they are. If the second folder fails, the
// first remains.
bool prepare_card(const Options& options, std::string& error) {
    if(options.sd_dir.empty()) return true;
    std::error_code ec;
    for(const char* storage : {"bkp", "ext"}) {
        std::filesystem::create_directories(std::filesystem::path(options.sd_dir) / storage, ec);
        // The error code is tested instead of the return value, because create_directories also
        // returns false when the folder already exists. Passing the code makes file-system errors
        // come back here rather than as exceptions.
        if(ec) {
            error = "cannot create the card folder " + options.sd_dir + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace simulator
