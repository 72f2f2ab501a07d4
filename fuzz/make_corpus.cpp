// Writes the generated seed inputs of the fuzz targets: DFU files, tar archives (plain and
// heatshrink-compressed), heatshrink streams and animations. Usage: fuzz_make_corpus CORPUS_DIR
// (fuzz/corpus). The hand-written seeds live beside them.
#include <heatshrink_encoder.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Set once by main before the first put, which builds every path from it.
std::string g_dir;

// Creates the target's directory when needed and replaces a file of the same name, so a repeated
// run gives the same corpus.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(g_dir + "/" + target);
    std::ofstream(g_dir + "/" + target + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Keeps the low 16 bits only; le32 relies on this for its two halves, low half first, so
// 0x08004000 becomes 00 40 00 08.
void le16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void le32(Bytes& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// size is the number of pattern bytes that dfu generates for the element; its 8-byte header is not
// counted.
struct Element {
    uint32_t address;
    uint32_t size;
};

// A DfuSe file for vendor 0x0483, product 0xDF11, device 0xFFFF with one target holding `elements`
// (filled with a pattern); the checksum field is left zero, which the target fills in.
Bytes dfu(const std::vector<Element>& elements, uint8_t targets = 1) {
    Bytes body;
    for (uint8_t t = 0; t < targets; t++) {
        // The target prefix is 274 bytes: signature, target number, a 32-bit flag that a name
        // follows, the name padded to 255 bytes, then the size and the element count.
        Bytes target = {'T', 'a', 'r', 'g', 'e', 't', t, 1, 0, 0, 0};
        const char name[] = "Internal Flash";
        for (size_t i = 0; i < 255; i++) target.push_back(i < sizeof(name) - 1 ? uint8_t(name[i]) : 0);
        uint32_t target_size = 0;
        // Counts each element's 8-byte header and data but not the target prefix: one element of
        // 64 bytes gives 72.
        for (const Element& e : elements) target_size += 8 + e.size;
        le32(target, target_size);
        le32(target, uint32_t(elements.size()));
        for (const Element& e : elements) {
            le32(target, e.address);
            le32(target, e.size);
            for (uint32_t i = 0; i < e.size; i++) target.push_back(uint8_t(i * 7 + e.address));
        }
        body.insert(body.end(), target.begin(), target.end());
    }
    Bytes out = {'D', 'f', 'u', 'S', 'e', 1};
    // The length covers the 11-byte file prefix and the targets but not the 16-byte suffix. One
    // element of 64 bytes gives 11 + 274 + 72 = 357 in a file of 373 bytes.
    le32(out, uint32_t(11 + body.size()));
    out.push_back(targets);
    out.insert(out.end(), body.begin(), body.end());
    // The suffix stores the identity in reverse: device, product, vendor, then the format version.
    le16(out, 0xFFFF);
    le16(out, 0xDF11);
    le16(out, 0x0483);
    le16(out, 0x011A);
    out.insert(out.end(), {'U', 'F', 'D', 16});
    le32(out, 0);
    return out;
}

// type is the tar type flag: '0' for a file, '5' for a directory, '2' for a symbolic link. The
// link's target field stays empty.
struct Member {
    std::string name;
    std::string data;
    char type = '0';
};

// Writes width - 1 digits with leading zeros and a terminator: 5 in a field of 12 becomes
// "00000000005". A value with more digits would lose its last ones.
void octal(uint8_t* field, size_t width, uint64_t value) {
    snprintf(reinterpret_cast<char*>(field), width, "%0*llo", int(width - 1), static_cast<unsigned long long>(value));
}

Bytes tar(const std::vector<Member>& members) {
    Bytes out;
    for (const Member& m : members) {
        uint8_t h[512] = {};
        // A name of 100 bytes or more fills the field with no terminator, which tar permits; the
        // rest is cut off.
        memcpy(h, m.name.data(), m.name.size() < 100 ? m.name.size() : 100);
        octal(h + 100, 8, m.type == '5' ? 0755 : 0644);
        octal(h + 108, 8, 0);
        octal(h + 116, 8, 0);
        octal(h + 124, 12, m.data.size());
        octal(h + 136, 12, 1700000000);
        h[156] = uint8_t(m.type);
        memcpy(h + 257, "ustar", 6);
        memcpy(h + 263, "00", 2);
        // The checksum is defined over the header with its own field read as eight spaces, so this
        // must come after every other field is set and before the sum.
        memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        h[155] = ' ';
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), m.data.begin(), m.data.end());
        // Pads the data to a full 512-byte block: 512 + 5 bytes become 1024, while an empty member
        // adds nothing.
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    // Two zero blocks mark the end of an archive.
    out.resize(out.size() + 1024, 0);
    return out;
}

Bytes heatshrink(const Bytes& input, uint8_t window, uint8_t lookahead) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    Bytes out;
    uint8_t buffer[512];
    size_t offset = 0;
    // Poll reports "more" while the buffer was too small for all the output. The last call ends
    // the loop but may still have produced bytes, so they are appended after it.
    auto drain = [&] {
        size_t n = 0;
        while (heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &n) == HSER_POLL_MORE)
            out.insert(out.end(), buffer, buffer + n);
        out.insert(out.end(), buffer, buffer + n);
    };
    while (offset < input.size()) {
        size_t taken = 0;
        heatshrink_encoder_sink(hse, input.data() + offset, input.size() - offset, &taken);
        offset += taken;
        // The encoder must be emptied before it accepts the next piece.
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

Bytes compressed_tar(const Bytes& archive, uint8_t window, uint8_t lookahead) {
    // A heatshrink stream does not record its own parameters, so window and lookahead travel in
    // this 7-byte header.
    Bytes out = {'H', 'S', 'D', 'S', 1, window, lookahead};
    const Bytes stream = heatshrink(archive, window, lookahead);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A Kermit reply with its block check: MARK, length, sequence, type, data, check, END.
Bytes kermit_reply(uint8_t seq, char type, const std::string& data) {
    // Adding 32 makes the numbers printable. The length counts sequence, type, data and check,
    // hence + 3, so data may have at most 91 bytes for the length field to stay printable.
    Bytes out = {1, uint8_t(data.size() + 3 + 32), uint8_t(seq + 32), uint8_t(type)};
    out.insert(out.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 1; i < out.size(); i++) sum += out[i];
    // The two bits above the low six are folded back in. An empty 'Y' with sequence 1 sums to 35 +
    // 33 + 89 = 157; 157 + 2 = 159, its low six bits are 31, and the check is 63, '?'.
    out.push_back(uint8_t(((sum + ((sum >> 6) & 3)) & 63) + 32));
    out.push_back(13);
    return out;
}

// The receiver's Send-Init parameters: long packets of up to `maxlx` bytes.
std::string kermit_params(unsigned maxlx) {
    std::string p = "~* @-#N1 \" ";
    // The length is sent as two base-95 digits: 4000 is 42 * 95 + 10. The largest value that fits
    // is 94 * 95 + 94 = 9024.
    p.push_back(char(maxlx / 95 + 32));
    p.push_back(char(maxlx % 95 + 32));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 64;
    }
    g_dir = argv[1];

    put("dfu", "one-element.dfu", dfu({{0x08000000, 64}}));
    // More than one 8192-byte page, so the element has to be split into blocks.
    put("dfu", "two-pages.dfu", dfu({{0x08000000, 9000}}));
    put("dfu", "two-elements.dfu", dfu({{0x08000000, 16}, {0x08004000, 32}}));
    // The first address past the end of the 4 MiB flash that the DFU target accepts.
    put("dfu", "outside-flash.dfu", dfu({{0x08400000, 16}}));
    put("dfu", "two-targets.dfu", dfu({{0x08002000, 24}}, 2));
    put("dfu", "empty-element.dfu", dfu({{0x08000000, 0}}));

    // The manifest's size for a.bin, 5, matches "hello", and the directory comes before the file
    // inside it.
    const std::vector<Member> resources = {
        {"Manifest", "V:0\nT:1700000000\nD:apps_assets\nF:0123456789abcdef0123456789abcdef:5:apps_assets/a.bin\n"},
        {"apps_assets/", "", '5'},
        {"apps_assets/a.bin", "hello"},
    };
    const Bytes archive = tar(resources);
    put("tar", "resources.tar", archive);
    put("tar", "unsafe-name.tar", tar({{"../outside.txt", "x"}}));
    put("tar", "absolute-name.tar", tar({{"/ext/abs.txt", "x"}}));
    put("tar", "symlink.tar", tar({{"link", "", '2'}, {"dir/", "", '5'}}));
    put("tar_heatshrink", "resources-8-4.tar.hs", compressed_tar(archive, 8, 4));
    put("tar_heatshrink", "resources-12-6.tar.hs", compressed_tar(archive, 12, 6));
    put("tar_heatshrink", "unsafe-name-8-4.tar.hs", compressed_tar(tar({{"../outside.txt", "x"}}), 8, 4));

    // Heatshrink target: a byte choosing window 8, lookahead 4, a byte choosing the piece sizes,
    // then a stream.
    const std::string text = "V:0\nD:apps_assets\nD:apps_assets/sub\nD:apps_assets/sub\naaaaaaaaaaaaaaaaaaaaaaaaaa";
    // 0x47 gives an 8-byte input buffer, pieces of 38 bytes fed and 120 bytes polled.
    Bytes hs = {0x14, 0x47};
    const Bytes stream = heatshrink(Bytes(text.begin(), text.end()), 8, 4);
    hs.insert(hs.end(), stream.begin(), stream.end());
    put("heatshrink", "text-8-4", hs);

    // Kermit target: a mode byte (bit 7 framed replies, low bits the file size), then replies.
    // Framed: op 0 (an ACK of the packet sent last), length, data.
    for (const auto& [name, mode, acks, maxlx] :
         {std::tuple<const char*, uint8_t, int, unsigned>{"transfer-94", 0x82, 4, 9024},
          {"transfer-12000", 0x85, 6, 9024},
          {"transfer-12000-short", 0x85, 9, 4000}}) {
        const std::string params = kermit_params(maxlx);
        // The parameters are 13 characters long. Mode 0x82 selects the 94-byte file and 0x85 the
        // one of 12000 bytes.
        Bytes framed = {mode, 0, uint8_t(params.size())};
        framed.insert(framed.end(), params.begin(), params.end());
        // With bit 7 cleared the target feeds the bytes as they stand; these modes make it do so
        // one byte at a time.
        Bytes raw = {uint8_t(mode & 0x7F)};
        const Bytes init = kermit_reply(0, 'Y', params);
        raw.insert(raw.end(), init.begin(), init.end());
        for (int i = 1; i <= acks; i++) {
            // Op 0 takes the sequence number of the packet sent last, so framed replies need no
            // numbering. Raw ones carry their own, counted up from the 0 of the first reply.
            framed.insert(framed.end(), {0, 0});
            const Bytes ack = kermit_reply(uint8_t(i), 'Y', "");
            raw.insert(raw.end(), ack.begin(), ack.end());
        }
        put("kermit", std::string(name) + ".framed", framed);
        put("kermit", std::string(name) + ".raw", raw);
    }

    // Bootloader client target: a byte for the image kind and speed row, then the module's answers
    // separated by 0xFF: the whole dialogue of a firmware upload of 200 bytes (one data packet).
    for (const auto& [name, flags, result] : {std::tuple<const char*, uint8_t, const char*>{
                                                  "install-success", 0x00, "Upgradation Successful\r\n"},
                                              {"install-failed-stack-9600", 0x0B, "Upgradation Failed\r\n"}}) {
        // Bit 0 selects the wireless stack image, which changes the two prompts below: 0x0B sets
        // it, 0x00 does not.
        const bool stack = flags & 1;
        std::vector<std::string> answers = {
            "Enter 'U' to start\r\n",
            "1 Load\r\nb Change UART Baud Rate\r\n",
            "0 9600\r\n1 38400\r\n5 115200\r\n",
            "U",
            "Baud Rate was updated successfully!\r\n",
            "Enter Next Command\r\n",
            stack ? "Enter Wireless Image No(0-f)\r\n" : "Enter M4 Image No(1-f)\r\n",
            stack ? "Send NWP firmware(*.rps) \r\n" : "Send MCU firmware(*.rps)\r\n",
        };
        const Bytes init = kermit_reply(0, 'Y', kermit_params(9024));
        answers.emplace_back(init.begin(), init.end());
        // After the reply to Send-Init, one acknowledgement each for the file header, data,
        // end-of-file and end-of-transmission packets.
        for (uint8_t seq = 1; seq <= 4; seq++) {
            const Bytes ack = kermit_reply(seq, 'Y', "");
            answers.emplace_back(ack.begin(), ack.end());
        }
        answers.emplace_back(result);  // the client checks for it on the answer after the transfer
        answers.emplace_back(result);
        Bytes input = {flags};
        for (size_t i = 0; i < answers.size(); i++) {
            // The separator goes between answers only. No answer may contain 0xFF itself; the
            // Kermit replies stay within 7-bit characters.
            if (i > 0) input.push_back(0xFF);
            input.insert(input.end(), answers[i].begin(), answers[i].end());
        }
        put("sl_updater", name, input);
    }

    // Animations: header, then frame_count frames of width x height x bytes_per_pixel bytes.
    for (const auto& [name, fps, bpp, w, h, frames, extra] :
         {std::tuple<const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int>{"l8-4x3-5", 10, 1, 4, 3, 5, 0},
          {"rgb-2x2-3", 100, 3, 2, 2, 3, 0},
          {"l8-one-frame", 0, 1, 3, 3, 1, 0},
          {"l8-two-frames", 25, 1, 2, 1, 2, 0},
          {"no-frames", 10, 1, 4, 4, 0, 0},
          {"byte-too-many", 10, 1, 2, 2, 2, 1}}) {
        Bytes anim;
        // Seven 32-bit fields make a 28-byte header.
        for (uint32_t v : {105u, 0u, fps, bpp, w, h, frames}) le32(anim, v);
        // "l8-4x3-5" gets 4 * 3 * 1 * 5 = 60 bytes of pixels, so 88 bytes in all; "no-frames" ends
        // after its header.
        for (uint32_t i = 0; i < w * h * bpp * frames; i++) anim.push_back(uint8_t(i * 7));
        // An extra byte breaks the match between header and file size: "byte-too-many" has 37
        // bytes where its header describes 36.
        anim.resize(anim.size() + size_t(extra));
        put("anim", std::string(name) + ".anim", anim);
    }
    return 0;
}
