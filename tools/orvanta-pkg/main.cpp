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

// Kept by hand beside the parsers: a new option or command has to be added here as well as in its
// cmd_ function and in dispatch.
constexpr char kUsage[] =
    "usage: orvanta-pkg dfu --out FILE [--vid N] [--pid N] [--device N] BIN@ADDRESS [BIN@ADDRESS ...]\n"
    "       orvanta-pkg resources --out FILE [--compress WINDOW,LOOKAHEAD] DIR\n"
    "       orvanta-pkg build --out DIR --stage FILE [--target N] [--dfu FILE] [--radio-stack FILE]\n"
    "                         [--wireless-firmware FILE] [--resources FILE] [--name TEXT]\n"
    "       orvanta-pkg stage (--sd DIR | --sd-image FILE) --package PKGDIR [--no-firmware]\n"
    "                         [--no-radio-stack] [--no-wireless-firmware] [--no-resources]\n"
    "       orvanta-pkg check [--log] PKGDIR\n"
    "       orvanta-pkg card --out FILE --size SIZE [--from DIR]\n"
    "       orvanta-pkg image --out FILE.bin [--format L8|RGB888|ARGB8888|I1] PICTURE.png\n"
    "       orvanta-pkg anim --out FILE.anim --fps N [--format L8|RGB888] FRAME.png...\n"
    "       orvanta-pkg assets --out DIR [--preview DIR]\n"
    "Numbers are decimal or hexadecimal with 0x.\n";

// An option given twice is an error rather than a silent override.
template <typename T>
void set_once(std::optional<T>& slot, T value, const std::string& option) {
    // The filled optional is what marks an option as seen, so repeating the same value is refused
    // too. Positional arguments also pass through here, with a label such as "check: PKGDIR" in
    // place of the option name.
    if(slot) usage_error(option + " given twice");
    slot = std::move(value);
}

// Parses the whole command line, then reads the inputs and builds the image in memory, and touches
// the output folder only after that. A bad argument or an unreadable binary therefore ends the
// command before anything is created.
int cmd_dfu(Args& args) {
    std::optional<fs::path> out;
    std::optional<uint16_t> vid, pid, device;
    std::vector<std::pair<fs::path, uint32_t>> inputs;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--vid" || arg == "--pid" || arg == "--device") {
            // Both conditionals choose between variables of one type, so slot is a reference to
            // the chosen optional and set_once fills vid, pid or device itself.
            auto& slot = arg == "--vid" ? vid : arg == "--pid" ? pid : device;
            set_once(slot, static_cast<uint16_t>(parse_number(args.value(arg), 0xFFFF, arg)), arg);
        } else if(arg.rfind("-", 0) == 0) {
            // Anything that starts with a dash and is not a known option ends here, so an input
            // file with such a name has to be given with a folder, as in ./-boot.bin@0.
            usage_error("dfu: unknown option '" + arg + "'");
        } else {
            size_t at = arg.rfind('@');
            if(at == std::string::npos || at == 0) usage_error("dfu: '" + arg + "' is not BIN@ADDRESS");
            // With nothing after the '@' the text is empty, which parse_number refuses. Its limit
            // makes the narrowing cast lossless.
            uint32_t address = static_cast<uint32_t>(parse_number(arg.substr(at + 1), 0xFFFFFFFF, "address"));
            inputs.emplace_back(arg.substr(0, at), address);
        }
    }
    if(!out) usage_error("dfu: --out is required");
    if(inputs.empty()) usage_error("dfu: no BIN@ADDRESS given");
    // A path that ends in a slash has an empty filename, and there would be nothing to name the
    // temporary file after or to rename it to.
    if(out->filename().empty()) usage_error("dfu: --out '" + out->string() + "' names no file");

    DfuIdentity identity;
    // Values not given on the command line keep the defaults of DfuIdentity.
    if(vid) identity.vendor = *vid;
    if(pid) identity.product = *pid;
    if(device) identity.device = *device;
    std::vector<DfuElement> elements;
    for(const auto& [path, address] : inputs) {
        // read_file makes the same check but calls the file "input"; checking here first lets the
        // message say "binary".
        require_readable_file(path, "binary");
        elements.push_back({address, read_file(path)});
    }
    std::vector<uint8_t> image = dfu_build(elements, identity);
    std::error_code error;
    // Transaction::install would move an existing folder aside and delete it with its contents at
    // commit, so a folder as the output is refused beforehand.
    if(fs::is_directory(*out, error)) fail(kExitCantCreate, "'" + out->string() + "' is a folder");

    Transaction transaction;
    fs::path parent = out->parent_path();
    // A bare file name has an empty parent, which make_dirs would reject as not being a folder.
    // Otherwise the parent must exist before temp_file, which creates its file in that same
    // folder.
    if(!parent.empty()) transaction.make_dirs(parent);
    fs::path temp = transaction.temp_file(*out);
    write_bytes(temp, image.data(), image.size());
    transaction.install(temp, *out);
    transaction.commit();
    return 0;
}

// Packs a folder into an archive held in memory, compresses it on request and writes the result
// through a Transaction. The checks on the source and on the output come before the packing, so a
// wrong path fails early.
int cmd_resources(Args& args) {
    std::optional<fs::path> out, source;
    std::optional<std::string> compress;
    while(!args.done()) {
        std::string arg = args.next();
        if(arg == "--out") {
            set_once(out, fs::path(args.value(arg)), arg);
        } else if(arg == "--compress") {
            // Kept as text until all arguments are read, because the failure message of the
            // compression quotes it as it was typed.
            set_once(compress, args.value(arg), arg);
        } else if(arg.rfind("-", 0) == 0) {
            usage_error("resources: unknown option '" + arg + "'");
        } else {
            set_once(source, fs::path(arg), "resources: DIR");
        }
    }
    if(!out) usage_error("resources: --out is required");
    if(!source) usage_error("resources: DIR is required");
    if(out->filename().empty()) usage_error("resources: --out '" + out->string() + "' names no file");

    resource_pack::Options options;
    if(compress) {
        // "8,4" gives window 8 and lookahead 4. A second comma stays in the lookahead part and
        // fails as a number.
        size_t comma = compress->find(',');
        if(comma == std::string::npos) usage_error("resources: --compress takes WINDOW,LOOKAHEAD");
        options.compress = true;
        // The limit of 255 only guards the cast to uint8_t; whether the pair can be used is left
        // to compress_archive, whose refusal is reported as a usage error.
        options.window_sz2 = static_cast<uint8_t>(parse_number(compress->substr(0, comma), 255, "window"));
        options.lookahead_sz2 = static_cast<uint8_t>(parse_number(compress->substr(comma + 1), 255, "lookahead"));
    }
    std::error_code error;
    if(!fs::is_directory(*source, error)) fail(kExitNoInput, "resources: '" + source->string() + "' is not a folder");
    if(fs::is_directory(*out, error)) fail(kExitCantCreate, "'" + out->string() + "' is a folder");

    std::string message;
    std::vector<uint8_t> archive;
    if(!resource_pack::make_tar(*source, options, &archive, &message)) fail(kExitNoInput, "resources: " + message);
    if(options.compress) {
        // The plain archive is moved out so that the archive variable can receive the compressed
        // bytes; the writing code below then serves both cases.
        std::vector<uint8_t> tar = std::move(archive);
        if(!resource_pack::compress_archive(tar, options.window_sz2, options.lookahead_sz2, &archive, &message)) {
            usage_error("resources: --compress " + *compress + ": " + message);
        }
    }

    // If any step up to commit fails, the temporary file and the folders made for it are removed
    // and an earlier output is back in its place.
    Transaction transaction;
    fs::path parent = out->parent_path();
    if(!parent.empty()) transaction.make_dirs(parent);
    fs::path temp = transaction.temp_file(*out);
    write_bytes(temp, archive.data(), archive.size());
    transaction.install(temp, *out);
    transaction.commit();
    return 0;
}

// Collects and checks the arguments only; the work is done by build_package. Of the paths just
// --out and --stage are required, and the others are handed on as optionals, so that an absent
// part stays distinct from an empty path.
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
            // This command takes no positional arguments, so stray words and unknown options are
            // refused alike.
            usage_error("build: unexpected argument '" + arg + "'");
        }
    }
    if(!out) usage_error("build: --out is required");
    if(!stage) usage_error("build: --stage is required");
    // The values are passed by position, and the four optional paths share one type, so the
    // compiler would not notice two of them swapped. Without --target the package is built for the
    // target this tool was compiled for.
    BuildOptions options{*out, *stage, target.value_or(ORVANTA_HW_TARGET), dfu, radio_stack,
                         wireless_firmware, resources, name};
    build_package(options);
    return 0;
}

// Fills one StageOptions and hands it to one of two routines, depending on whether the destination
// is a folder or a card image. The --no- flags only switch parts off, so repeating one changes
// nothing and their order does not matter.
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
    // Together with the next line this leaves exactly one of sd and image set, which the branch
    // below and the dereference of sd rely on.
    if(!sd && !image) usage_error("stage: --sd or --sd-image is required");
    if(sd && image) usage_error("stage: --sd and --sd-image exclude each other");
    if(!package) usage_error("stage: --package is required");
    options.package = *package;
    if(image) {
        // options.sd stays unset on this path, as the image is passed as an argument of its own.
        stage_into_card(options, *image);
        return 0;
    }
    options.sd = *sd;
    stage_package(options);
    return 0;
}

// Requires an output and a size. The size stays text until the required options are known to be
// there, and is then read by parse_card_size; an absent --from is handed to make_card as an empty
// optional.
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
    make_card(*out, parse_card_size(*size), from);
    return 0;
}

// The one command whose ordinary return value can be non-zero: a refused package is a result from
// check_package, not a thrown Failure. The value has to be passed on unchanged, since it becomes
// the exit status.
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

// Converts one picture. The format name is parsed before the picture is opened, so a mistyped
// format is reported even when the file is missing too.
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
    ImageFormat cf = format ? parse_image_format(*format, "--format") : ImageFormat::ARGB8888;
    // The quoted path is built once, so that the size check and the encoder name the picture in
    // the same way.
    std::string what = "'" + source->string() + "'";
    uint32_t width = 0, height = 0;
    png_size(*source, &width, &height);
    check_image_size(width, height, cf, what);  // before the pixels are decoded
    write_output(*out, encode_image(read_png(*source), cf, what));
    return 0;
}

// Turns the given pictures into frames in command-line order. The checks run from cheap to costly:
// arguments, then the size of each picture, then the size of the file, and only then the decoding.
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
            // The limit is part of the parsing, so a rate above kAnimMaxFps fails with a message
            // that states the allowed range.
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
    png_size(sources[0], &width, &height);
    // The first picture is compared with itself as well, which always passes and saves a special
    // case. The loop stops at the first picture that differs and names it.
    for(const fs::path& source : sources) {
        uint32_t w = 0, h = 0;
        png_size(source, &w, &h);
        if(w != width || h != height) {
            fail(kExitNoInput, "anim: '" + source.string() + "' is " + std::to_string(w) + " x " +
                                   std::to_string(h) + ", the first frame " + std::to_string(width) + " x " +
                                   std::to_string(height));
        }
    }
    // A result of 0 from anim_file_size stands for a file that is too large. The count is tested
    // first, so a number of frames beyond 32 bits never reaches that call.
    if(sources.size() > 0xFFFFFFFFu || anim_file_size(width, height, sources.size(), cf) == 0) {
        fail(kExitNoInput, "anim: " + std::to_string(sources.size()) + " frames of " + std::to_string(width) +
                               " x " + std::to_string(height) + " exceed 4 GiB, too many for the card");
    }
    std::vector<Picture> frames;
    // All decoded frames are in memory together before the encoding starts, so memory use grows
    // with their number and size.
    for(const fs::path& source : sources) frames.push_back(read_png(source));
    write_output(*out, encode_anim(frames, *fps, cf));
    return 0;
}

// Either option is enough on its own: --preview without --out writes only the PNG files, although
// the message names --out alone.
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
    if(!out && !preview) usage_error("assets: --out is required");
    if(out) write_assets(*out);
    if(preview) {
        // The assets are drawn here independently of write_assets, so a preview does not need the
        // files of --out. Each asset gives one PNG named after it, made from all its frames.
        for(const DrawnAsset& asset : draw_updater_assets()) {
            write_preview_png(*preview / (asset.name + ".png"), asset.frames, 8);
        }
    }
    return 0;
}

int dispatch(int argc, char** argv) {
    // argv[1] is read just below, so a call without arguments has to stop here.
    if(argc < 2) usage_error("no command given (orvanta-pkg --help lists them)");
    std::string command = argv[1];
    // Help is recognised only in place of the command. After a command, as in "dfu --help", the
    // word goes to that command's parser, which refuses it.
    if(command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Starts at index 2, past the program name and the command, so the commands see only their own
    // arguments.
    Args args(argc, argv, 2);
    if(command == "dfu") return cmd_dfu(args);
    if(command == "resources") return cmd_resources(args);
    if(command == "build") return cmd_build(args);
    if(command == "stage") return cmd_stage(args);
    if(command == "check") return cmd_check(args);
    if(command == "card") return cmd_card(args);
    if(command == "image") return cmd_image(args);
    if(command == "anim") return cmd_anim(args);
    if(command == "assets") return cmd_assets(args);
    // usage_error does not return, which is why no return statement follows.
    usage_error("unknown command '" + command + "'");
}

}  // namespace
}  // namespace pkg

// The single place where errors become an exit status. Since the commands throw instead of
// exiting, their Transaction objects are destroyed on the way here and have cleaned up before the
// message is printed.
int main(int argc, char** argv) {
    try {
        return pkg::dispatch(argc, argv);
    } catch(const pkg::Failure& failure) {
        // Failure does not derive from std::exception, so it needs this handler of its own; the
        // status chosen where the error arose is returned as it is.
        std::fprintf(stderr, "orvanta-pkg: %s\n", failure.message.c_str());
        return failure.status;
    } catch(const std::exception& error) {
        std::fprintf(stderr, "orvanta-pkg: %s\n", error.what());
        // Errors not raised through fail(), such as a failed allocation, end here. 70 differs from
        // the kExit values, so a script can tell them apart.
        return 70;
    }
}
