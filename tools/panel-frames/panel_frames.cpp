// panel-frames FRAMES DIR: replays what a device run recorded of its displays (hal/an505/displays.cpp)
// on the simulator's board: the back display's SPI1 transfers through the SSD1320 model, the
// front display's peripheral calls through the board model's OCTOSPI1, SPI2, timers and DMA into
// the LED matrix model. Each new picture is written as orvanta-sim --screens does; its name holds,
// in place of virtual time, the number of the record that made it (00000000.000042-back.png:
// after record 42).
//
// The device made its front calls from threads and from interrupt handlers. Here one thread makes
// a thread's calls in their order; a handler's calls wait for that interrupt from the board model
// and are made in its handler, so that they come at the time the hardware gives them (the row
// scan's frame start, a block's end). QEMU ends a block at once where the board model takes the
// port's time: a thread's next call on a channel waits for its block to end.
#include <front_record_i.h>
#include <led_matrix_model.h>
#include <ssd1320_model.h>
#include <screens.h>

#include <hal/cortex.h>
#include <hal/displays.h>
#include <hal/dma.h>
#include <hal/init.h>
#include <hal/octospi.h>
#include <hal/resources.h>
#include <hal/spi.h>
#include <hal/spi2.h>
#include <hal_host/board.h>
#include <system_run.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kBack = 'B';
// The header holds the panel, the call, the context and a zero byte, then the payload's length as
// a 32-bit little-endian number.
constexpr size_t kHeader = 8;
constexpr size_t kChannels = KOVA_HAL_GPDMA_CHANNELS;
// How long a handler's calls wait for their interrupt before the thread makes them.
constexpr uint32_t kInterruptWaitUs = 100000;

// One parsed record of either display. For the front display, call is the recorded call's number
// and values are its arguments. A back transfer leaves values empty and has only bytes.
struct Record {
    uint8_t panel;
    uint8_t call;     // back: the lines (bit 0 data/command high, bit 1 supply on)
    uint8_t context;  // front: 0 a thread, else 1 + the interrupt id
    std::vector<uint32_t> values;
    // The whole transfer for the back display; for the front, what follows the values, which only
    // DmaEnable and DmaSource may have.
    std::vector<uint8_t> bytes;
};

// The number of values each front call carries.
struct Counter {
    size_t n = 0;
    // Takes a field of any type and ignores its value, so settings structs with mixed field types
    // can be counted.
    template <class T> void operator()(const T&) { n++; }
};
template <class C> size_t count_of() {
    // front_record::values visits the fields of a settings struct one by one. Counting those
    // visits keeps the expected record length in step with the struct without a number written by
    // hand.
    Counter counter;
    C settings{};
    front_record::values(counter, settings);
    return counter.n;
}
// -1: the call has no such record.
long values_of(uint8_t call) {
    using namespace front_record;
    // These counts decide how long a payload must be, and with that which elements of values the
    // later code may index without a test.
    switch (call) {
    case Spi2Start: case Spi2Disable: case OctospiIoManager: case OctospiDisable: return 0;
    case BusEnable: case BusDisable: case BusReset: case TimStart: case TimStop: case Spi2Write: case OctospiWrite:
    case DmaAllocate: case DmaFree: case DmaReset: case DmaDeinit: case DmaEnable: case DmaSource: case DmaClearTc:
        return 1;
    case PinWrite: case TimClearCompare: case DmaTcInterrupt: return 2;
    case Isr: case TimCompareInterrupt: return 3;
    case PinInit: return 5;
    // The extra value is the timer, which comes before the settings. For SPI2 the extra one is a
    // flag after them, and a DMA block has both: the channel first and the destination last.
    case TimConfigure: return 1 + long(count_of<KovaHalTimConfig>());
    case TimChannel: return 1 + long(count_of<KovaHalTimChannelConfig>());
    case Spi2Configure: return long(count_of<KovaHalSpiPreset>()) + 1;
    case OctospiConfigure: return long(count_of<KovaHalOctospiConfig>());
    case DmaConfigure: return 2 + long(count_of<KovaHalGpdmaTransfer>());
    default: return -1;
    }
}

// Checks a front record's values that name things (pins, buses, channels, lines).
bool front_values_valid(const Record& r) {
    using namespace front_record;
    // The caller has already matched the number of values to the call, so v[0] and v[1] exist
    // where they are read.
    const std::vector<uint32_t>& v = r.values;
    switch (r.call) {
    // The range test comes first so that only a number within the enum is cast and passed to
    // is_front_bus.
    case BusEnable: case BusDisable: case BusReset: return v[0] < KovaHalBusMax && is_front_bus(KovaHalBus(v[0]));
    case PinInit: case PinWrite: return pin(v[0]) != nullptr;
    case Isr: return v[0] < KovaHalInterruptIdMax && v[1] <= KovaHalInterruptPriorityKamiSama;
    case TimConfigure: case TimChannel: case TimStart: case TimStop: case TimCompareInterrupt: case TimClearCompare:
        return v[0] == KovaHalTim5 || v[0] == KovaHalTim8;
    case DmaAllocate: case DmaFree: case DmaReset: case DmaDeinit: case DmaConfigure: case DmaEnable: case DmaSource:
    // Replay indexes its per-channel arrays with this value and does not test it again, so the
    // limit here protects them all.
    case DmaClearTc: case DmaTcInterrupt: return v[0] < kChannels;
    default: return true;
    }
}

// Each byte is widened to 32 bits before its shift; otherwise a high last byte would be shifted
// into the sign of an int. Example: 2A 01 00 00 gives 0x12A, which is 298.
uint32_t word_at(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The records of `path`; false with `error` for a file that is not whole, known records.
bool read_frames(const std::string& path, std::vector<Record>& records, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    size_t at = 0;
    while (at < file.size()) {
        const std::string where = path + ": record at byte " + std::to_string(at);
        // Compared as a remainder, which cannot wrap because the loop holds at below the file
        // size. An addition to at could overflow with a large length.
        if (file.size() - at < kHeader) {
            error = where + " is cut short";
            return false;
        }
        const uint8_t* h = &file[at];
        const size_t length = word_at(h + 4);
        // A back record may set only the two line bits, and its context and reserved bytes must be
        // zero. Anything else is refused rather than ignored.
        const bool back = h[0] == kBack && (h[1] & ~3u) == 0 && h[2] == 0 && h[3] == 0;
        const long values = h[0] == front_record::kPanel ? values_of(h[1]) : -1;
        // The context is 1 + the interrupt id, so the highest valid id, KovaHalInterruptIdMax - 1,
        // gives KovaHalInterruptIdMax. That is why the limit itself is allowed.
        const bool front = values >= 0 && h[2] <= KovaHalInterruptIdMax && h[3] == 0;
        if (!back && !front) {
            error = where + " is neither a back display transfer nor a front display call";
            return false;
        }
        // By now a full header is known to be there, so taking kHeader off the remainder cannot go
        // below zero.
        if (file.size() - at - kHeader < length) {
            error = where + " is cut short";
            return false;
        }
        Record r{h[0], h[1], h[2], {}, {}};
        const uint8_t* payload = h + kHeader;
        if (back) {
            if (length == 0) {
                error = where + " is empty";
                return false;
            }
            r.bytes.assign(payload, payload + length);
        } else {
            const bool with_bytes = h[1] == front_record::DmaEnable || h[1] == front_record::DmaSource;
            // Calls with bytes need at least their values; the others must match exactly. PinWrite
            // has two values and so needs 8 bytes, while a DmaEnable of 104 bytes is one value and
            // 100 source bytes.
            if (with_bytes ? length < size_t(values) * 4 : length != size_t(values) * 4) {
                error = where + ": " + std::to_string(length) + " bytes do not fit its call";
                return false;
            }
            for (long i = 0; i < values; i++) r.values.push_back(word_at(payload + 4 * i));
            r.bytes.assign(payload + 4 * values, payload + length);
            if (!front_values_valid(r)) {
                error = where + " names no pin, bus, timer, channel or interrupt of the front display";
                return false;
            }
        }
        records.push_back(std::move(r));
        // The length covers the payload alone, so the header is added to reach the next record.
        at += kHeader + length;
    }
    return true;
}

// Reads a settings struct back from a record's values.
struct Reader {
    // Walks the values in the order in which front_record::values visits the fields. The index
    // moves on with each field, and the cast turns the stored word back into a flag, enum or
    // number.
    const std::vector<uint32_t>& v;
    size_t i;
    template <class T> void operator()(T& field) { field = T(v[i++]); }
};
// first skips what stands before the settings: 1 for timers and DMA channels, 0 for SPI2 and
// OCTOSPI. The length check in read_frames ensures there is a value for each field.
template <class C> C settings_of(const Record& r, size_t first) {
    C settings{};
    Reader reader{r.values, first};
    front_record::values(reader, settings);
    return settings;
}

// Plays the records in file order from two sides, the thread in run() and the interrupt handler in
// dispatch(). Both advance the shared head_, so a record is taken by whichever side it belongs to.
class Replay {
  public:
    // -1 marks a device channel with no board channel behind it. The fill is needed because 0 is a
    // valid board channel.
    explicit Replay(std::vector<Record> records) : records_(std::move(records)) { host_.fill(-1); }

    // Counts from 1 and is set before a record's calls are made, so a picture that appears during
    // or after those calls is named after that record.
    uint64_t number() const { return number_; }
    const std::string& error() const { return error_; }
    uint64_t late() const { return late_; }

    // The thread's part: every record in order, a handler's after its interrupt.
    void run() {
        while (head_ < records_.size() && error_.empty()) {
            const size_t at = head_;
            const Record& r = records_[at];
            // A handler's record is not played at once. The delays let the board model run, and
            // its interrupt may move head_ on through dispatch(). In steps of 10 us the wait ends
            // after at most 10,000 rounds.
            if (r.panel == front_record::kPanel && r.context != 0) {
                for (uint32_t waited = 0; head_ == at && waited < kInterruptWaitUs; waited += 10) {
                    kova_hal_cortex_delay_us(10);
                }
                // The handler has played this record and perhaps more after it, so the loop starts
                // again from the new head_.
                if (head_ != at) continue;
                // The interrupt did not come in time. The thread makes the call itself so that the
                // replay can go on, and the count is printed at the end.
                late_++;
            } else if (r.panel == front_record::kPanel) {
                wait_for_block(r);
            }
            play(at);
        }
        // The pictures the last records bring settle within a few scan cycles.
        kova_hal_cortex_delay_us(20000);
    }

  private:
    // Installed for every handler of the device. The context tells which interrupt it stands for,
    // and current leads back to the replay because a static function has no object.
    static void dispatch(void* context) {
        Replay& self = *current;
        const uint8_t wanted = uint8_t(reinterpret_cast<uintptr_t>(context));
        // Plays the run of records next in line that belong to this interrupt. With contexts 3, 3,
        // 0 ahead, interrupt 3 plays two and stops at the thread's record. If the next record
        // belongs elsewhere, the interrupt plays nothing.
        while (self.head_ < self.records_.size() && self.error_.empty() &&
               self.records_[self.head_].panel == front_record::kPanel && self.records_[self.head_].context == wanted) {
            self.play(self.head_);
        }
    }

    void fail(const std::string& text) {
        // Keeps the first error, since later ones may only follow from it. head_ still points at
        // the record being played, as play() advances it last, so adding 1 gives its number
        // counted from 1.
        if (error_.empty()) error_ = "record " + std::to_string(head_ + 1) + ": " + text;
    }

    // Translates the device's channel number to the board model's. With no channel allocated it
    // records an error and returns -1, so callers test the result before using it.
    int channel(uint32_t device) {
        if (host_[device] < 0) fail("DMA channel " + std::to_string(device) + " not allocated");
        return host_[device];
    }

    void wait_for_block(const Record& r) {
        using namespace front_record;
        const bool on_channel = r.call == DmaReset || r.call == DmaConfigure || r.call == DmaEnable ||
                                r.call == DmaDeinit || r.call == DmaFree;
        // The call is tested first because other calls may have no values, or a first value that
        // is no channel. A circular block restarts by itself, so waiting for its channel to go
        // idle would not end.
        if (!on_channel || host_[r.values[0]] < 0 || !configured_[r.values[0]] || transfer_[r.values[0]].circular) return;
        const uint32_t n = uint32_t(host_[r.values[0]]);
        while (kova_hal_gpdma_channel_is_enabled(n)) kova_hal_cortex_delay_us(1);
    }

    void play(size_t at) {
        // Set before the calls, not after, because the display models can deliver a picture while
        // a call is still running.
        number_ = at + 1;
        const Record& r = records_[at];
        if (r.panel == kBack) {
            // Supply and data/command lines are set before the transfer, as the display takes the
            // bytes according to them. A call byte of 3 means supply on and data; 2 means supply
            // on and command.
            kova_hal_gpio_write(&gpio_display_supply, (r.call & 2) != 0);
            kova_hal_gpio_write(&gpio_display_dc, (r.call & 1) != 0);
            kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
            kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, r.bytes.data(), r.bytes.size(), 100);
            kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        } else {
            front(r);
        }
        // Moved only once the record's calls are done. Until then an interrupt sees the current
        // record at head_ and does not run ahead to the next.
        head_ = at + 1;
    }

    void front(const Record& r) {
        using namespace front_record;
        const std::vector<uint32_t>& v = r.values;
        // Several calls carry no values, so the timer falls back to 0. It is used only in the
        // timer cases, where v[0] has been checked.
        const KovaHalTim tim = KovaHalTim(v.empty() ? 0 : v[0]);
        switch (Call(r.call)) {
        case BusEnable: kova_hal_bus_enable(KovaHalBus(v[0])); break;
        case BusDisable: kova_hal_bus_disable(KovaHalBus(v[0])); break;
        case BusReset: kova_hal_bus_reset(KovaHalBus(v[0])); break;
        case PinInit:
            kova_hal_gpio_init_ex(pin(v[0]), GpioMode(v[1]), GpioPull(v[2]), GpioSpeed(v[3]), GpioAltFn(v[4]));
            break;
        case PinWrite: kova_hal_gpio_write(pin(v[0]), v[1] != 0); break;
        case Isr: isr(KovaHalInterruptId(v[0]), KovaHalInterruptPriority(v[1]), v[2] != 0); break;
        case TimConfigure: {
            const KovaHalTimConfig config = settings_of<KovaHalTimConfig>(r, 1);
            kova_hal_tim_configure(tim, &config);
            break;
        }
        case TimChannel: {
            const KovaHalTimChannelConfig config = settings_of<KovaHalTimChannelConfig>(r, 1);
            kova_hal_tim_channel_configure(tim, &config);
            break;
        }
        case TimStart: kova_hal_tim_start(tim); break;
        case TimStop: kova_hal_tim_stop(tim); break;
        case TimCompareInterrupt: kova_hal_tim_set_compare_interrupt(tim, uint8_t(v[1]), v[2] != 0); break;
        case TimClearCompare: kova_hal_tim_clear_compare_flag(tim, uint8_t(v[1])); break;
        case Spi2Configure: {
            const KovaHalSpiPreset preset = settings_of<KovaHalSpiPreset>(r, 0);
            // The preset fills the values from index 0, and the last one is the separate flag.
            kova_hal_spi2_configure(&preset, v.back() != 0);
            break;
        }
        case Spi2Start: kova_hal_spi2_start(); break;
        case Spi2Disable: kova_hal_spi2_disable(); break;
        case Spi2Write: kova_hal_spi2_write(uint8_t(v[0])); break;
        case OctospiConfigure: {
            const KovaHalOctospiConfig config = settings_of<KovaHalOctospiConfig>(r, 0);
            kova_hal_octospi_configure(&config);
            break;
        }
        case OctospiIoManager: kova_hal_octospi_io_manager_enable(); break;
        case OctospiDisable: kova_hal_octospi_disable(); break;
        case OctospiWrite: kova_hal_octospi_write_data(uint8_t(v[0])); break;
        case DmaAllocate: {
            uint32_t n = 0;
            // Fails if the device's channel is already in use or the board model has none left.
            // The board may hand out another number than the device had, hence the table.
            if (host_[v[0]] >= 0 || !kova_hal_dma_allocate_gpdma_channel(&n)) {
                fail("DMA channel " + std::to_string(v[0]) + " cannot be allocated");
                break;
            }
            host_[v[0]] = int(n);
            // A fresh channel has no block yet, so wait_for_block() does not wait on it and
            // source() refuses bytes until configure() has run.
            configured_[v[0]] = false;
            break;
        }
        case DmaFree:
            if (channel(v[0]) >= 0) kova_hal_dma_free_gpdma_channel(uint32_t(host_[v[0]]));
            host_[v[0]] = -1;
            break;
        case DmaReset: if (channel(v[0]) >= 0) kova_hal_gpdma_channel_reset(uint32_t(host_[v[0]])); break;
        case DmaDeinit:
            if (channel(v[0]) >= 0) kova_hal_gpdma_channel_deinit(uint32_t(host_[v[0]]));
            configured_[v[0]] = false;
            break;
        case DmaConfigure: configure(r); break;
        case DmaEnable:
        // Both calls bring new source bytes; source() tells them apart and starts the channel only
        // for DmaEnable.
        case DmaSource: source(r); break;
        case DmaClearTc: if (channel(v[0]) >= 0) kova_hal_gpdma_channel_clear_tc(uint32_t(host_[v[0]])); break;
        case DmaTcInterrupt:
            if (channel(v[0]) >= 0) kova_hal_gpdma_channel_set_tc_interrupt(uint32_t(host_[v[0]]), v[1] != 0);
            break;
        // Not a call but the end of the enum. read_frames refuses a record with this number, so
        // the case only completes the switch.
        case CallEnd: break;
        }
    }

    // A handler the device installed: here the replay's, which makes that interrupt's calls.
    void isr(KovaHalInterruptId id, KovaHalInterruptPriority priority, bool installed) {
        KovaHalInterruptId line = id;
        const uint32_t first = KovaHalInterruptIdGPDMA1Channel0;
        // DMA interrupts belong to a channel, so they must follow the channel the board model
        // gave. If the device's channel 1 sits on board channel 0, its handler goes on the line of
        // channel 0.
        if (id >= first && id < first + kChannels) {
            if (channel(id - first) < 0) return;
            line = KovaHalInterruptId(first + uint32_t(host_[id - first]));
        }
        // The context keeps the device's own id, plus 1, although the line may differ, because the
        // records are marked with the device's numbers.
        void* context = reinterpret_cast<void*>(uintptr_t(id) + 1);
        kova_hal_interrupt_set_isr_ex(line, priority, installed ? dispatch : nullptr, installed ? context : nullptr);
    }

    void configure(const Record& r) {
        const uint32_t device = r.values[0];
        if (channel(device) < 0) return;
        KovaHalGpdmaTransfer transfer = settings_of<KovaHalGpdmaTransfer>(r, 1);
        const uint32_t destination = r.values.back();
        // Checked before the buffer is sized, so a damaged length cannot ask for more than 16 MiB.
        // A zero length and an unknown destination are refused as well.
        if (transfer.length == 0 || transfer.length > 1u << 24 || destination > front_record::ToSpi2) {
            fail("a DMA block of " + std::to_string(transfer.length) + " bytes to destination " +
                 std::to_string(destination));
            return;
        }
        // The block reads from a buffer owned by the replay, zeroed until source() brings the
        // recorded bytes. Its size stays fixed until the next configure(), which keeps the pointer
        // handed to the channel valid.
        sources_[device].assign(transfer.length, 0);
        transfer.source = sources_[device].data();
        // The destination is the board model's own data register, chosen by the recorded kind of
        // target instead of a recorded address.
        transfer.destination = destination == front_record::ToOctospi ? kova_hal_octospi_data_register()
                                                                      : kova_hal_spi2_tx_register();
        transfer_[device] = transfer;
        configured_[device] = true;
        kova_hal_gpdma_channel_configure(uint32_t(host_[device]), &transfer);
    }

    // The bytes a block's source held when it went out, or a circular block's new bytes.
    void source(const Record& r) {
        const uint32_t device = r.values[0];
        if (channel(device) < 0) return;
        // The size must match exactly, because the channel was set up for that length and the
        // buffer must not be resized under it.
        if (!configured_[device] || r.bytes.size() != sources_[device].size()) {
            fail("DMA source of " + std::to_string(r.bytes.size()) + " bytes for a block of " +
                 std::to_string(sources_[device].size()));
            return;
        }
        // Copied in place: assigning a new vector could move the storage while the channel still
        // points at it.
        std::copy(r.bytes.begin(), r.bytes.end(), sources_[device].begin());
        // DmaSource stops before this step. It only refreshes the bytes of a block that has been
        // started already.
        if (r.call == front_record::DmaEnable) kova_hal_gpdma_channel_enable(uint32_t(host_[device]));
    }

  public:
    static Replay* current;

  private:
    std::vector<Record> records_;
    // Index of the next record to play, or of the one being played. It is the one position shared
    // by the thread and the interrupt handlers.
    size_t head_ = 0;
    uint64_t number_ = 0;
    uint64_t late_ = 0;
    std::string error_;
    std::array<int, kChannels> host_;  // the board model's channel for each of the device's
    std::array<bool, kChannels> configured_{};
    std::array<KovaHalGpdmaTransfer, kChannels> transfer_{};
    std::array<std::vector<uint8_t>, kChannels> sources_;
};
// Set in main before the board runs, since dispatch() dereferences it without a test.
Replay* Replay::current = nullptr;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: panel-frames FRAMES DIR\n"
                     "  FRAMES  what a device run recorded of its displays (scripts/qemu_run.sh --screens)\n"
                     "  DIR     the folder the pictures go to, named as orvanta-sim --screens names them\n");
        return 64;
    }
    std::vector<Record> records;
    std::string error;
    if (!read_frames(argv[1], records, error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    // Taken now because the records are moved into the replay below, and the count is needed for
    // the closing line.
    const size_t count = records.size();
    screens::Recorder recorder;
    if (!recorder.open(argv[2], "", error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    Replay replay(std::move(records));
    Replay::current = &replay;
    oled::Ssd1320Model back;
    // The sink ignores the time it is given and uses the record number for the name. It refers to
    // replay and recorder, which are declared earlier and so outlive the display models.
    back.set_picture_sink([&](uint64_t, const uint8_t* grey) { recorder.back_picture(replay.number(), grey); });
    ledmatrix::LedMatrixModel front;
    front.set_picture_sink([&](uint64_t, const uint8_t* rgb) { recorder.front_picture(replay.number(), rgb); });
    board::configure({});
    back.attach();
    front.attach();
    // The replay runs as the board's program: the HAL and the two back display lines are set up
    // first, since the records hold transfers for that display but no set-up calls for its pins.
    const test::RunResult run = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_gpio_init(&gpio_display_supply, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        replay.run();
    });
    front.detach();
    back.detach();
    // Tested before the replay's own error: if the run did not finish, the records were not all
    // played and the pictures are not a complete result.
    if (run.outcome.kind != sim::OutcomeKind::Finished) {
        std::fprintf(stderr, "panel-frames: the replay ended early: %s\n", run.outcome.message.c_str());
        return 1;
    }
    // A failed record ends run() in the normal way, so the outcome is Finished and the error has
    // to be asked for separately.
    if (!replay.error().empty()) {
        std::fprintf(stderr, "panel-frames: %s\n", replay.error().c_str());
        return 1;
    }
    if (!recorder.finish(0, error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu records, %zu pictures", count, recorder.pictures_written());
    // Shown only when it is not zero. It tells the reader that some handler calls were made after
    // the wait ran out, not at the time of their interrupt.
    if (replay.late()) std::printf(", %llu handler records made late by the thread", (unsigned long long)replay.late());
    std::printf("\n");
    return 0;
}
