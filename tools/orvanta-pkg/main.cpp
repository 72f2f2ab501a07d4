// orvanta-pkg: builds, stages and checks update packages.
#include "assets.h"
#include "card.h"
#include "check.h"
#include "common.h"
#include "dfu.h"
#include "package.h"
#include "picture.h"

#include <resource_pack.h>

#include <cstdio>
#include <cstring>

namespace pkg {
namespace {

// An option given twice is an error rather than a silent override.
template <typename T>
void set_once(std::optional<T>& slot, T value, const std::string& option) {
    // The test comes before the assignment, so the first value stays in place when the error is
    // raised. The slot's presence is what counts, not its value: an option given as 0 still counts
    // as given.
    if(slot) usage_error(option + " given twice");
    slot = std::move(value);
}

// Parses the whole command line before it touches any file, then reads the binaries, builds the
// image in memory and writes it in one transaction. A usage error therefore costs no file access.
int cmd_dfu(Args& args) {
    std::optional<fs::path> out;
    std::optional<uint16_t> vid, pid, device;
    std::vector<std::pair<fs::path, uint32_t>> inputs;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--vid" || arg == "--pid" || arg == "--device") {
            // All three slots have the same type, so the conditional yields a reference to the
            // chosen variable itself, and set_once writes through it.
            auto& slot = arg == "--vid" ? vid : arg == "--pid" ? pid : device;
            // 0xFFFF, the limit handed to parse_number, is the largest value of uint16_t, so the
            // cast loses nothing from a number within it.
            set_once(slot, static_cast<uint16_t>(parse_number(args.value(arg), 0xFFFF, arg)), arg);
        } else if(arg.rfind("-", 0) == 0) {
            // rfind with position 0 looks only at the start of the string, which makes this a
            // prefix test. A lone "-" is refused here too.
            usage_error("dfu: unknown option '" + arg + "'");
        } else {
            size_t at = arg.rfind('@');
            if(at == std::string::npos || at == 0) usage_error("dfu: '" + arg + "' is not BIN@ADDRESS");
            uint32_t address = static_cast<uint32_t>(parse_number(arg.substr(at + 1), 0xFFFFFFFF, "address"));
            // Inputs keep the order of the command line, and the elements built from them below
            // keep it as well.
            inputs.emplace_back(arg.substr(0, at), address);
        }
    }
    // The code below dereferences out without another test, so it depends on usage_error not
    // returning.
    if(!out) usage_error("dfu: --out is required");
    if(inputs.empty()) usage_error("dfu: no BIN@ADDRESS given");
    // A path that ends in a separator, such as "build/", has an empty filename. An existing folder
    // named without the separator passes here and is caught by the is_directory test further down.
    if(out->filename().empty()) usage_error("dfu: --out '" + out->string() + "' names no file");

    // Only options that were given overwrite a field; the others keep the defaults that
    // DfuIdentity sets.
    DfuIdentity identity;
    if(vid) identity.vendor = *vid;
    if(pid) identity.product = *pid;
    if(device) identity.device = *device;
    std::vector<DfuElement> elements;
    for(const auto& [path, address] : inputs) {
        // Checked file by file just before reading, so with several inputs the first unreadable
        // one ends the command before anything is built or written.
        require_readable_file(path, "binary");
        elements.push_back({address, read_file(path)});
    }
    std::vector<uint8_t> image = dfu_build(elements, identity);
    std::error_code error;
    // The overload with an error code reports a missing path as false instead of throwing, and a
    // path that does not exist yet is the usual case for an output.
    if(fs::is_directory(*out, error)) fail(kExitCantCreate, "'" + out->string() + "' is a folder");

    Transaction transaction;
    fs::path parent = out->parent_path();
    // A bare name such as "fw.dfu" has an empty parent path, which means the current folder, so
    // there is nothing to create.
    if(!parent.empty()) transaction.make_dirs(parent);
    // The bytes go to a temporary file first and reach the real name only through install, so a
    // failed write does not leave a half-written file under the output's name.
    fs::path temp = transaction.temp_file(*out);
    write_bytes(temp, image.data(), image.size());
    transaction.install(temp, *out);
    // Must stay last: an exception from any step above leaves the transaction uncommitted.
    transaction.commit();
    return 0;
}

// Packs a folder into a tar in memory, compresses that as a second step if asked, and writes the
// result with the same transaction sequence as cmd_dfu.
int cmd_resources(Args& args) {
    std::optional<fs::path> out, source;
    std::optional<std::string> compress;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--compress") {
            set_once(compress, args.value(arg), arg);
        } else if(arg.rfind("-", 0) == 0) {
            usage_error("resources: unknown option '" + arg + "'");
        } else {
            // The folder is a positional argument, so the label stands in for an option name. A
            // second folder gives "resources: DIR given twice".
            set_once(source, fs::path(arg), "resources: DIR");
        }
    }
    if(!out) usage_error("resources: --out is required");
    if(!source) usage_error("resources: DIR is required");
    if(out->filename().empty()) usage_error("resources: --out '" + out->string() + "' names no file");

    resource_pack::Options options;
    if(compress) {
        // The first comma splits the text: "8,4" gives window 8 and lookahead 4. With "8,4,2" the
        // rest, "4,2", goes to parse_number as one piece.
        size_t comma = compress->find(',');
        if(comma == std::string::npos) usage_error("resources: --compress takes WINDOW,LOOKAHEAD");
        options.compress = true;
        // 255 is only what fits the uint8_t fields. Whether the two exponents suit the compressor
        // is decided by compress_archive, whose refusal is reported as a usage error below.
        options.window_sz2 = static_cast<uint8_t>(parse_number(compress->substr(0, comma), 255, "window"));
        options.lookahead_sz2 = static_cast<uint8_t>(parse_number(compress->substr(comma + 1), 255, "lookahead"));
    }
    std::error_code error;
    // Tested before make_tar so that a wrong source gets its own message. A missing path and a
    // plain file both end here.
    if(!fs::is_directory(*source, error)) fail(kExitNoInput, "resources: '" + source->string() + "' is not a folder");
    if(fs::is_directory(*out, error)) fail(kExitCantCreate, "'" + out->string() + "' is a folder");

    std::string message;
    std::vector<uint8_t> archive;
    if(!resource_pack::make_tar(*source, options, &archive, &message)) fail(kExitNoInput, "resources: " + message);
    if(options.compress) {
        // The plain tar is moved out of archive so that it can be the input while archive receives
        // the compressed output. The write below then uses archive in both cases.
        std::vector<uint8_t> tar = std::move(archive);
        if(!resource_pack::compress_archive(tar, options.window_sz2, options.lookahead_sz2, &archive, &message)) {
            // A failure here is put down to the option's value, so the message repeats the text
            // the user typed.
            usage_error("resources: --compress " + *compress + ": " + message);
        }
    }

    Transaction transaction;
    fs::path parent = out->parent_path();
    if(!parent.empty()) transaction.make_dirs(parent);
    fs::path temp = transaction.temp_file(*out);
    write_bytes(temp, archive.data(), archive.size());
    transaction.install(temp, *out);
    transaction.commit();
    return 0;
}

// Collects the options and hands them to build_package, which does the work. Only --out and
// --stage are required; the optional parts stay empty and are passed on as such.
int cmd_build(Args& args) {
    std::optional<fs::path> out, stage, dfu, radio_stack, wireless_firmware, resources;
    std::optional<std::string> name;
    std::optional<uint8_t> target;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--stage") {
            set_once(stage, fs::path(args.value(arg)), arg);
        } else if(arg == "--dfu") {
            set_once(dfu, fs::path(args.value(arg)), arg);
        } else if(arg == "--radio-stack") {
            set_once(radio_stack, fs::path(args.value(arg)), arg);
        } else if(arg == "--wireless-firmware") {
            set_once(wireless_firmware, fs::path(args.value(arg)), arg);
        } else if(arg == "--resources") {
            set_once(resources, fs::path(args.value(arg)), arg);
        } else if(arg == "--name") {
            set_once(name, args.value(arg), arg);
        } else if(arg == "--target") {
            set_once(target, static_cast<uint8_t>(parse_number(args.value(arg), 0xFF, arg)), arg);
        } else {
            // This command takes no positional arguments, so a stray word and an unknown option
            // end in the same error.
            usage_error("build: unexpected argument '" + arg + "'");
        }
    }
    if(!out) usage_error("build: --out is required");
    if(!stage) usage_error("build: --stage is required");
    // The initialisers follow the field order of BuildOptions. The four optional paths have one
    // type, so swapping two of them would still compile and put a file in the wrong role.
    BuildOptions options{*out, *stage, target.value_or(ORVANTA_HW_TARGET), dfu, radio_stack,
                         wireless_firmware, resources, name};
    build_package(options);
    return 0;
}

// Stages a package either into a card folder or into a card image. Both ways share the same
// StageOptions and differ only in how the card is named.
int cmd_stage(Args& args) {
    std::optional<fs::path> sd, image, package;
    StageOptions options;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--sd") {
            set_once(sd, fs::path(args.value(arg)), arg);
        } else if(arg == "--sd-image") {
            set_once(image, fs::path(args.value(arg)), arg);
        } else if(arg == "--package") {
            set_once(package, fs::path(args.value(arg)), arg);
        } else if(arg == "--no-firmware") {
            // The flags start out true and an option can only clear them, so repeating one changes
            // nothing and needs no set_once.
            options.flags.firmware = false;
        } else if(arg == "--no-radio-stack") {
            options.flags.radio_stack = false;
        } else if(arg == "--no-wireless-firmware") {
            options.flags.wireless_firmware = false;
        } else if(arg == "--no-resources") {
            options.flags.resources = false;
        } else {
            usage_error("stage: unexpected argument '" + arg + "'");
        }
    }
    // Together with the next test this makes exactly one of the two targets present, which lets
    // the code below treat "no image" as "sd is set".
    if(!sd && !image) usage_error("stage: --sd or --sd-image is required");
    if(sd && image) usage_error("stage: --sd and --sd-image exclude each other");
    if(!package) usage_error("stage: --package is required");
    options.package = *package;
    if(image) {
        // options.sd stays empty on this path; the image is passed beside the options.
        stage_into_card(options, *image);
        return 0;
    }
    options.sd = *sd;
    // The returned manifest path is not needed here. Failures arrive as exceptions, so reaching
    // the next line means success.
    stage_package(options);
    return 0;
}

// Makes a card image of a given size. The size stays text while the options are read and is parsed
// only after both required options are known to be there.
int cmd_card(Args& args) {
    std::optional<fs::path> out, from;
    std::optional<std::string> size;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--from") {
            set_once(from, fs::path(args.value(arg)), arg);
        } else if(arg == "--size") {
            set_once(size, args.value(arg), arg);
        } else {
            usage_error("card: unexpected argument '" + arg + "'");
        }
    }
    if(!out) usage_error("card: --out is required");
    if(!size) usage_error("card: --size is required");
    if(out->filename().empty()) usage_error("card: --out '" + out->string() + "' names no file");
    // An absent --from is passed as an empty optional, so make_card itself tells an empty card
    // from one to be filled.
    make_card(*out, parse_card_size(*size), from);
    return 0;
}

// Takes one package folder and returns the checker's status as the exit status, unlike the
// commands that return 0 once their work is done.
int cmd_check(Args& args) {
    std::optional<fs::path> package;
    CheckOptions options;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--log") {
            options.log = true;
        } else if(arg.rfind("-", 0) == 0) {
            usage_error("check: unknown option '" + arg + "'");
        } else {
            set_once(package, fs::path(arg), "check: PKGDIR");
        }
    }
    if(!package) usage_error("check: PKGDIR is required");
    options.package = *package;
    return check_package(options);
}

// Converts one PNG. The format is settled first, then the size from the header, and the pixels are
// read last, so cheap checks come before the costly decoding.
int cmd_image(Args& args) {
    std::optional<fs::path> out, source;
    std::optional<std::string> format;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--format") {
            set_once(format, args.value(arg), arg);
        } else if(arg.rfind("-", 0) == 0) {
            usage_error("image: unknown option '" + arg + "'");
        } else {
            set_once(source, fs::path(arg), "image: PICTURE.png");
        }
    }
    if(!out) usage_error("image: --out is required");
    if(!source) usage_error("image: PICTURE.png is required");
    // Without --format the picture keeps its alpha. An unknown format name fails here, before the
    // picture is opened.
    ImageFormat cf = format ? parse_image_format(*format, "--format") : ImageFormat::ARGB8888;
    std::string what = "'" + source->string() + "'";
    uint32_t width = 0, height = 0;
    png_size(*source, &width, &height);
    // Called only for its failure; the row stride it returns is not used here.
    check_image_size(width, height, cf, what);  // before the pixels are decoded
    write_output(*out, encode_image(read_png(*source), cf, what));
    return 0;
}

// Turns a list of PNG frames into one animation. It goes over the files twice: once for their
// sizes, then again to decode them, in the order given on the command line.
int cmd_anim(Args& args) {
    std::optional<fs::path> out;
    std::optional<std::string> format;
    std::optional<uint32_t> fps;
    std::vector<fs::path> sources;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--format") {
            set_once(format, args.value(arg), arg);
        } else if(arg == "--fps") {
            // The value is an optional, so 0 frames per second is accepted and still told apart
            // from a missing --fps.
            set_once(fps, static_cast<uint32_t>(parse_number(args.value(arg), kAnimMaxFps, arg)), arg);
        } else if(arg.rfind("-", 0) == 0) {
            usage_error("anim: unknown option '" + arg + "'");
        } else {
            sources.emplace_back(arg);
        }
    }
    if(!out) usage_error("anim: --out is required");
    if(!fps) usage_error("anim: --fps is required");
    if(sources.empty()) usage_error("anim: no FRAME.png given");
    AnimFormat cf = format ? parse_anim_format(*format, "--format") : AnimFormat::RGB888;
    // Sizes first, so that a wrong or oversized set is refused before any frame is decoded.
    uint32_t width = 0, height = 0;
    // The first frame sets the size for the whole set. The loop reads it again and compares it
    // with itself, which keeps the loop free of a special case.
    png_size(sources[0], &width, &height);
    for(const fs::path& source : sources) {
        uint32_t w = 0, h = 0;
        png_size(source, &w, &h);
        if(w != width || h != height) {
            fail(kExitNoInput, "anim: '" + source.string() + "' is " + std::to_string(w) + " x " +
                                   std::to_string(h) + ", the first frame " + std::to_string(width) + " x " +
                                   std::to_string(height));
        }
    }
    // The count is tested first because the header of an animation works with 32-bit numbers.
    // anim_file_size returns 0, not an error, for a set that is too large, so 0 must be caught
    // here.
    if(sources.size() > 0xFFFFFFFFu || anim_file_size(width, height, sources.size(), cf) == 0) {
        fail(kExitNoInput, "anim: " + std::to_string(sources.size()) + " frames of " + std::to_string(width) +
                               " x " + std::to_string(height) + " exceed 4 GiB, too many for the card");
    }
    // All decoded frames are in memory at once, four bytes a pixel: 100 frames of 100 x 100 take
    // 4,000,000 bytes before encoding.
    std::vector<Picture> frames;
    for(const fs::path& source : sources) frames.push_back(read_png(source));
    write_output(*out, encode_anim(frames, *fps, cf));
    return 0;
}

// Writes the drawn assets, their previews or both. The two outputs are independent of each other.
int cmd_assets(Args& args) {
    std::optional<fs::path> out, preview;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--preview") {
            set_once(preview, fs::path(args.value(arg)), arg);
        } else {
            usage_error("assets: unexpected argument '" + arg + "'");
        }
    }
    // Only the lack of both options is an error; --preview alone is enough to go on.
    if(!out && !preview) usage_error("assets: --out is required");
    if(out) write_assets(*out);
    if(preview) {
        for(const DrawnAsset& asset : draw_updater_assets()) {
            // One PNG per asset, named after it, with all its frames in the one picture. At scale
            // 8 a single source pixel becomes an 8 x 8 block.
            write_preview_png(*preview / (asset.name + ".png"), asset.frames, 8);
        }
    }
    return 0;
}

// One row of the command table. A command is added by writing its function and one row; print_help
// and dispatch pick it up from there.
struct Command {
    const char* name;
    int (*run)(Args&);
    const char* summary;  // one line for the command list
    const char* help;     // usage and a line or two per option
};

// The rows appear in the general help in this order. The help texts are written by hand, so a
// changed option, default or limit in a command function has to be changed here too.
const Command kCommands[] = {
    {"dfu", cmd_dfu, "a DfuSe file from raw binaries",
     "usage: orvanta-pkg dfu --out FILE [--vid N] [--pid N] [--device N] BIN@ADDRESS [BIN@ADDRESS ...]\n"
     "Writes a DfuSe file with one target and one element per binary.\n"
     "  --out FILE      the DFU file to write\n"
     "  --vid N         USB vendor id of the suffix (default 0x0483)\n"
     "  --pid N         USB product id of the suffix (default 0xDF11)\n"
     "  --device N      device release of the suffix (default 0xFFFF)\n"
     "  BIN@ADDRESS     a binary file and the flash address it goes to\n"},
    {"resources", cmd_resources, "a resource archive (tar) of a folder",
     "usage: orvanta-pkg resources --out FILE [--compress WINDOW,LOOKAHEAD] DIR\n"
     "Writes a tar archive of DIR with a generated Manifest first.\n"
     "  --out FILE                    the archive to write\n"
     "  --compress WINDOW,LOOKAHEAD   heatshrink-compresses it (window and lookahead as exponents)\n"
     "  DIR                           the folder to archive\n"},
    {"build", cmd_build, "an update package: manifest and the files it names",
     "usage: orvanta-pkg build --out DIR --stage FILE [--target N] [--dfu FILE] [--radio-stack FILE]\n"
     "                         [--wireless-firmware FILE] [--resources FILE] [--name TEXT]\n"
     "Writes DIR/manifest.json beside copies of the named files; an earlier package in DIR is replaced.\n"
     "  --out DIR                  the package folder\n"
     "  --stage FILE               the updater image (its CRC-32 goes into the manifest)\n"
     "  --target N                 hardware target (default the build's own)\n"
     "  --dfu FILE                 the microcontroller's firmware as a DFU file\n"
     "  --radio-stack FILE         the wireless module's radio-stack image\n"
     "  --wireless-firmware FILE   the wireless module's firmware image\n"
     "  --resources FILE           the resource archive (plain tar)\n"
     "  --name TEXT                the update's name in the manifest (update_name)\n"},
    {"stage", cmd_stage, "puts a package on a card with its pointer and session files",
     "usage: orvanta-pkg stage (--sd DIR | --sd-image FILE) --package PKGDIR [--no-firmware]\n"
     "                         [--no-radio-stack] [--no-wireless-firmware] [--no-resources]\n"
     "Copies the package folder into ext/update/ and writes the pointer file and the session file.\n"
     "  --sd DIR                 a card folder\n"
     "  --sd-image FILE          a card image, written through the device's own storage code\n"
     "  --package PKGDIR         the package folder (from build)\n"
     "  --no-firmware            the session leaves out the microcontroller's firmware\n"
     "  --no-radio-stack         ... the wireless module's radio stack\n"
     "  --no-wireless-firmware   ... the wireless module's firmware\n"
     "  --no-resources           ... the resource archive\n"},
    {"check", cmd_check, "checks a package with the updater's own code",
     "usage: orvanta-pkg check [--log] PKGDIR\n"
     "Stages the package on a temporary card and runs the updater's stages on a simulated device;\n"
     "prints the verdict and the device's warnings and errors. Exit 0 only for a valid package.\n"
     "  --log      the whole device log on standard error\n"
     "  PKGDIR     the package folder\n"},
    {"card", cmd_card, "a new card image, partitioned and formatted by the device",
     "usage: orvanta-pkg card --out FILE --size SIZE [--from DIR]\n"
     "Makes a card image with a 256 MiB backup partition and the rest external, both exFAT.\n"
     "  --out FILE     the image to write\n"
     "  --size SIZE    its size in bytes, K, M, G, T suffixes; a multiple of 512 KiB, at least 288M\n"
     "  --from DIR     copies a card folder's bkp/ and ext/ onto it\n"},
    {"image", cmd_image, "a graphics-library image from a PNG picture",
     "usage: orvanta-pkg image --out FILE.bin [--format L8|RGB888|ARGB8888|I1] PICTURE.png\n"
     "Writes the graphics library's binary image of a PNG picture.\n"
     "  --out FILE.bin     the image to write\n"
     "  --format FORMAT    L8, RGB888, ARGB8888 (default) or I1 (at most two colours)\n"
     "  PICTURE.png        the picture\n"},
    {"anim", cmd_anim, "an animation for the animated-image widget from PNG frames",
     "usage: orvanta-pkg anim --out FILE.anim --fps N [--format L8|RGB888] FRAME.png...\n"
     "Writes the animation format the animated-image widget plays.\n"
     "  --out FILE.anim    the animation to write\n"
     "  --fps N            frames per second, 0 to 100\n"
     "  --format FORMAT    L8 or RGB888 (default)\n"
     "  FRAME.png...       the frames, all of one size\n"},
    {"assets", cmd_assets, "the updater's own pictures",
     "usage: orvanta-pkg assets --out DIR [--preview DIR]\n"
     "Writes the updater's icons and spinners below DIR/apps_assets/updater/.\n"
     "  --out DIR        the folder to write them below\n"
     "  --preview DIR    also each of them as an enlarged PNG picture\n"},
};

void print_help() {
    std::fputs(
        "usage: orvanta-pkg COMMAND [OPTION...]   (orvanta-pkg COMMAND --help describes one)\n"
        "Builds, stages and checks update packages. Commands:\n",
        stdout);
    // Names are padded to ten columns to line up the summaries. "resources", with nine letters, is
    // the longest; a name over ten would push its summary out of line.
    for (const Command& command : kCommands) std::printf("  %-10s %s\n", command.name, command.summary);
    std::fputs("Numbers are decimal or hexadecimal with 0x.\n", stdout);
}

// Chooses the command from the first argument and returns its exit status. Errors leave as
// exceptions for main to print.
int dispatch(int argc, char** argv) {
    if(argc < 2) usage_error("no command given (orvanta-pkg --help lists them)");
    std::string command = argv[1];
    if(command == "--help" || command == "-h" || command == "help") {
        print_help();
        return 0;
    }
    for (const Command& entry : kCommands) {
        if (command != entry.name) continue;
        // The help words are looked for in every argument before any parsing, so they win over
        // other mistakes in the line. They also win as an option's value: "dfu --out --help"
        // prints the help.
        for (int i = 2; i < argc; i++) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(entry.help, stdout);
                return 0;
            }
        }
        // Index 2 skips the program name and the command, so the command function sees only its
        // own arguments.
        Args args(argc, argv, 2);
        return entry.run(args);
    }
    // No return follows although the function yields an int: usage_error has to leave by an
    // exception or an exit.
    usage_error("unknown command '" + command + "'");
}

}  // namespace
}  // namespace pkg

// The one place where errors become output. A Failure carries its own exit status; other standard
// exceptions, such as a failed allocation or a filesystem error, share the status 70.
int main(int argc, char** argv) {
    try {
        return pkg::dispatch(argc, argv);
    } catch(const pkg::Failure& failure) {
        std::fprintf(stderr, "orvanta-pkg: %s\n", failure.message.c_str());
        return failure.status;
    } catch(const std::exception& error) {
        std::fprintf(stderr, "orvanta-pkg: %s\n", error.what());
        return 70;
    }
}
