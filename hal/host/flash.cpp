// Internal flash over a memory image. A small controller model keeps the device's sequence: key
// unlock and lock, busy and write-buffer-wait flags polled against cycle-counter deadlines, error
// flags checked after each operation, operation times spent as busy waits in virtual time.
#include <hal/cortex.h>
#include <hal/flash.h>
#include <hal_host/flash.h>
#include <hal_host/power_cut.h>

#include <core/check.h>
#include <core/critical.h>
#include <kernel/sim.h>

#include "board_state.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

using board::flash::Fault;
using board::flash::Operation;
using board::flash::Record;

// Stands in for a size register that reads 0 or 0xFFFF; 4096 KiB is also the largest size
// set_size_register accepts.
constexpr uint16_t kDefaultSizeKib = 4096;
constexpr uint32_t kKey1 = 0x45670123;
constexpr uint32_t kKey2 = 0xCDEF89AB;
constexpr uint32_t kOptionKey1 = 0x08192A3B;
constexpr uint32_t kOptionKey2 = 0x4C5D6E7F;
constexpr size_t kBurstBytes = 128;
constexpr size_t kQuadWordBytes = 16;

// Both deadlines are virtual microseconds that wait turns into core cycles, and the product must
// fit 32 bits: 3000000 at 160 cycles each is 480000000.
constexpr uint32_t kBusyDeadlineUs = 1000000;
constexpr uint32_t kEraseDeadlineUs = 3000000;

// The defaults here are the power-up state: flash_reset assigns a fresh Controller, which also
// drops armed faults, the log and any changed size register.
struct Controller {
    // Lock state and the key sequence written so far.
    bool locked = true;
    bool option_locked = true;
    // 0 while the first key is expected, 1 once it has been accepted; option_keys counts the same
    // way for the option lock.
    int keys = 0;
    int option_keys = 0;
    // Status: busy until a virtual time (or for good), write buffer waiting, error flags.
    uint64_t busy_until = 0;
    // Overrides busy_until. Only flash_reset clears it, so a wait for the end of busy runs into
    // its deadline.
    bool busy_stuck = false;
    bool wdw_stuck = false;
    // Sticky across operations; both programming routines clear it just before they start, so
    // their final check speaks of their own write.
    bool error = false;
    bool end_of_operation = false;
    // Control bits the sequence sets and clears.
    bool program = false;
    bool burst = false;
    bool page_erase = false;
    // Registers.
    uint16_t size_register = kDefaultSizeKib;
    bool option_bit28 = false;
    // One slot per Operation, indexed by the enum value. A new fault for the same operation
    // replaces the one armed before.
    std::array<std::optional<Fault>, 4> armed{};
    std::vector<Record> log;
};

// Loaded lazily and dropped by flash_reset, so each run reads the file afresh.
struct Image {
    std::vector<uint8_t> bytes;
    bool loaded = false;
    bool dirty = false;  // differs from the file (or the file is missing)
};

// The operation under way: its bytes are in the image from its start; a power cut before its end
// keeps only the fraction of them that elapsed (a page half-erased or half-programmed).
struct InFlight {
    // Stays true after the operation has finished; flash_power_cut compares times to tell whether
    // it was still under way.
    bool active = false;
    size_t offset = 0;            // into the image
    std::vector<uint8_t> before;  // the bytes it replaced
    uint64_t start_us = 0;
    uint64_t duration_us = 0;
};

Controller controller;
Image image_state;
InFlight in_flight;

uint64_t now() {
    return board::detail::now_us();
}

// ---- Image and its file -----------------------------------------------------------------------

void load_image() {
    // Only the first call after a flash_reset reads the file. Later calls must not, or they would
    // discard what the run has programmed.
    if (image_state.loaded) return;
    sim::HostScope host;
    // Filled with the erased value first, so a missing or short file leaves the remainder erased.
    image_state.bytes.assign(board::flash::kImageSize, 0xFF);
    image_state.loaded = true;
    image_state.dirty = false;
    const std::string& path = board::config().flash_path;
    if (path.empty()) return;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        image_state.dirty = true;  // created erased at the end of the run
        return;
    }
    const size_t read = std::fread(image_state.bytes.data(), 1, image_state.bytes.size(), file);
    // The extra fgetc runs only when the buffer was filled completely, and tells a file of exactly
    // the image size from a longer one.
    const bool longer = read == image_state.bytes.size() && std::fgetc(file) != EOF;
    std::fclose(file);
    if (read < image_state.bytes.size() || longer) {
        std::fprintf(stderr, "board: %s is not a %zu-byte flash image; %s\n", path.c_str(),
                     board::flash::kImageSize, longer ? "using its first bytes" : "the rest reads as erased");
        // Marked as changed so that the end of the run replaces the file with one of the exact
        // image size.
        image_state.dirty = true;
    }
}

// Writes a temporary file and renames it over the real one, so a failed write leaves the previous
// image in place. On failure dirty stays set.
void write_image() {
    const std::string& path = board::config().flash_path;
    if (path.empty() || !image_state.dirty) return;
    const std::string temp = path + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    bool ok = file && std::fwrite(image_state.bytes.data(), 1, image_state.bytes.size(), file) ==
                          image_state.bytes.size();
    // The close counts as part of the write because buffered data may fail only there. It stands
    // before `&& ok` so that the file is closed even after a short write.
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "board: cannot write %s\n", path.c_str());
        std::remove(temp.c_str());
        return;
    }
    image_state.dirty = false;
}

// ---- Geometry ---------------------------------------------------------------------------------

uint32_t size_kib() {
    const uint16_t reg = controller.size_register;
    return (reg == 0 || reg == 0xFFFF) ? kDefaultSizeKib : reg;
}

size_t size_bytes() {
    return size_t(size_kib()) * 1024;
}

// Each bank holds half the flash: 2048 KiB gives 128 pages per bank, 4096 KiB gives 256.
uint32_t pages_per_bank() {
    return size_kib() / 16;
}

void check_page(uint8_t page) {
    // A register of 0xFFFF skips the check. Otherwise the page must lie within both banks: at 1024
    // KiB there are 64 per bank, so page 127 is the last.
    if (controller.size_register != 0xFFFF) kova_check(page < 2 * pages_per_bank());
}

// ---- Controller model -------------------------------------------------------------------------

bool busy() {
    // Busy ends by itself as virtual time reaches busy_until; no event has to clear it.
    return controller.busy_stuck || now() < controller.busy_until;
}

bool write_buffer_waiting() {
    return controller.wdw_stuck;
}

// Faults are one-shot: the slot is copied, then emptied, so the next operation of this kind runs
// normally.
std::optional<Fault> take_fault(Operation operation) {
    std::optional<Fault>& armed = controller.armed[size_t(operation)];
    std::optional<Fault> fault = armed;
    armed.reset();
    return fault;
}

// Faults that show before an operation starts; the others stay armed for its start.
void before(Operation operation) {
    // Works on the slot itself, not through take_fault, so that a fault meant for start is still
    // there afterwards. An empty slot compares unequal to every fault.
    std::optional<Fault>& armed = controller.armed[size_t(operation)];
    if (armed == Fault::BusyBefore) controller.busy_stuck = true;
    if (armed == Fault::WdwBefore) controller.wdw_stuck = true;
    if (armed == Fault::BusyBefore || armed == Fault::WdwBefore) armed.reset();
}

// Starts an operation of `duration_us`; false when the write buffer never drains (nothing is
// written then).
bool start(Operation operation, uint64_t duration_us) {
    // The fault is used up here even if it has no effect on this operation, as with WdwStuck on an
    // erase.
    const std::optional<Fault> fault = take_fault(operation);
    if (fault == Fault::WdwStuck && operation != Operation::Erase) {
        controller.wdw_stuck = true;
        return false;
    }
    // Hang and Error still return true: the caller changes the image, and the fault shows later as
    // a missed deadline or a failed error check.
    if (fault == Fault::Hang) controller.busy_stuck = true;
    if (fault == Fault::Error) controller.error = true;
    // Only notes the end of the operation; the time itself is spent in the caller's following
    // wait.
    controller.busy_until = now() + duration_us;
    controller.end_of_operation = true;
    return true;
}

// The defaults give an empty byte range, as used for erases and option programming.
void record(Operation operation, size_t address, uint8_t bank = 0, uint8_t index = 0,
            const uint8_t* data = nullptr, size_t size = 0) {
    sim::HostScope host;
    controller.log.push_back({operation, uint32_t(address), bank, index, {data, data + size}});
}

// Any key out of order starts the sequence over: kKey1, kKey1, kKey2 takes the count to 1, back to
// 0 and leaves it at 0, still locked.
void write_key(uint32_t key) {
    if (controller.keys == 0 && key == kKey1) {
        controller.keys = 1;
    } else if (controller.keys == 1 && key == kKey2) {
        controller.keys = 0;
        controller.locked = false;
    } else {
        controller.keys = 0;
    }
}

void write_option_key(uint32_t key) {
    if (controller.option_keys == 0 && key == kOptionKey1) {
        controller.option_keys = 1;
    } else if (controller.option_keys == 1 && key == kOptionKey2) {
        controller.option_keys = 0;
        controller.option_locked = false;
    } else {
        controller.option_keys = 0;
    }
}

// Power is lost during the operation under way, whose bytes that reached the cells are in the
// image: the run ends there.
[[noreturn]] void power_lost() {
    // Cleared first so that a later flash_power_cut returns at once; it would otherwise put back
    // bytes by elapsed time on top of the cut already applied.
    in_flight.active = false;
    board::power::cut_now();
}

// Notes the bytes an operation of `duration_us` starting now is about to replace.
void begin_operation(size_t address, size_t size, uint64_t duration_us) {
    // Must run before the image changes, since it saves the old bytes. It also loads the image, so
    // callers take their pointer into it only afterwards.
    sim::HostScope host;
    load_image();
    const uint8_t* from = image_state.bytes.data() + (address - KOVA_HAL_FLASH_BASE);
    in_flight.active = true;
    in_flight.offset = address - KOVA_HAL_FLASH_BASE;
    in_flight.before.assign(from, from + size);
    in_flight.start_us = now();
    in_flight.duration_us = duration_us;
}

// Programs bytes at `address`; a byte that is not erased raises the error flag (programming can
// only clear bits).
void program_bytes(size_t address, const uint8_t* data, size_t size, uint64_t duration_us) {
    // A set `cut` is the number of bytes that still reach the cells: with 40 of 128, bytes 0 to 39
    // are written and the others keep their old value.
    const std::optional<size_t> cut = board::power::before_write(board::power::WriteKind::FlashProgram, size);
    begin_operation(address, size, duration_us);
    uint8_t* target = image_state.bytes.data() + (address - KOVA_HAL_FLASH_BASE);
    for (size_t i = 0; i < cut.value_or(size); i++) {
        // Tested before the store, which overwrites the old value.
        if (target[i] != 0xFF) controller.error = true;
        target[i] = data[i];
    }
    // Has to precede power_lost, which does not return; without it the partial write would not
    // count as a change to be saved to the file.
    image_state.dirty = true;
    if (cut) power_lost();
}

// ---- The sequence -----------------------------------------------------------------------------

// Polls `done` until it holds; a missed deadline is fatal with `message`. Time passes in steps to
// the controller's next change or to the deadline.
template <class Done>
void wait(Done done, uint32_t timeout_us, const char* message) {
    const KovaHalCortexTimer deadline = kova_hal_cortex_timer_get(timeout_us);
    const uint32_t per_us = kova_hal_cortex_instructions_per_microsecond();
    while (!done()) {
        if (kova_hal_cortex_timer_is_expired(deadline)) kova_crash(message);
        // The unsigned difference stays right when the 32-bit cycle counter wraps.
        const uint32_t elapsed = kova_hal_cortex_get_cycle_count() - deadline.start;
        // Cycles left, rounded up to whole microseconds: 161 cycles at 160 per microsecond give 2.
        // The expiry test above keeps the subtraction from going below zero.
        uint64_t step = (deadline.value - elapsed + per_us - 1) / per_us;
        // Stops at the end of the busy time so that the wait does not overshoot it. A stuck
        // controller has no such moment and runs to the deadline.
        if (!controller.busy_stuck && controller.busy_until > now()) {
            step = std::min<uint64_t>(step, controller.busy_until - now());
        }
        // At least one microsecond, so every pass of the loop moves virtual time forward.
        sim::busy_wait_us(std::max<uint64_t>(step, 1));
    }
}

void unlock() {
    // Unlocking twice is fatal, so a caller may not hold the lock open around another routine that
    // unlocks, such as erase_page.
    kova_check(controller.locked);
    write_key(kKey1);
    write_key(kKey2);
    kova_check(!controller.locked);
}

void lock() {
    controller.locked = true;
    controller.option_locked = true;
    kova_check(controller.locked);
}

void clear_errors() {
    controller.error = false;
}

// Changes the image at the start of the erase and spends the erase time in the wait that follows;
// if power fails in between, flash_power_cut restores the part not yet reached.
void erase_page(uint8_t page) {
    check_page(page);
    KOVA_CRITICAL_ENTER();
    unlock();
    before(Operation::Erase);
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY timeout: Erase pre-op");

    const uint32_t per_bank = pages_per_bank();
    // Pages are numbered through both banks. At 2048 KiB, page 130 is index 2 of bank 2, whose
    // first page lies 1 MiB above the flash base.
    const uint8_t bank = page < per_bank ? 1 : 2;
    const uint8_t index = uint8_t(bank == 1 ? page : page - per_bank);
    controller.page_erase = true;
    const size_t address =
        KOVA_HAL_FLASH_BASE + (bank - 1) * (size_bytes() / 2) + size_t(index) * KOVA_HAL_FLASH_PAGE_SIZE;
    if (start(Operation::Erase, board::flash::kEraseUs)) {
        const std::optional<size_t> cut =
            board::power::before_write(board::power::WriteKind::FlashErase, KOVA_HAL_FLASH_PAGE_SIZE);
        begin_operation(address, KOVA_HAL_FLASH_PAGE_SIZE, board::flash::kEraseUs);
        std::memset(image_state.bytes.data() + (address - KOVA_HAL_FLASH_BASE), 0xFF,
                    cut.value_or(KOVA_HAL_FLASH_PAGE_SIZE));
        image_state.dirty = true;
        if (cut) power_lost();
        // Reached only when power held, so an erase cut short by before_write is not in the log.
        record(Operation::Erase, address, bank, index);
    }
    wait([] { return !busy(); }, kEraseDeadlineUs, "erase timeout");

    kova_check(!controller.error);
    controller.page_erase = false;
    lock();
    KOVA_CRITICAL_EXIT();
}

// Writes exactly kBurstBytes and expects the controller to be unlocked and the target erased;
// kova_hal_flash_program_page sees to both.
void program_burst(size_t address, const uint8_t* data) {
    before(Operation::Burst);
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY timeout: Burst pre-op");
    kova_check(!write_buffer_waiting());
    clear_errors();
    controller.burst = true;
    controller.program = true;
    // Sixteen 64-bit writes fill the buffer; programming starts with the last one.
    if (start(Operation::Burst, board::flash::kBurstUs)) {
        program_bytes(address, data, kBurstBytes, board::flash::kBurstUs);
        record(Operation::Burst, address, 0, 0, data, kBurstBytes);
    }
    // Holds at once after a normal start. If start returned false the buffer waits while nothing
    // is busy, and this deadline ends the run.
    wait([] { return busy() || !write_buffer_waiting(); }, kBusyDeadlineUs, "BSY/WDW timeout: Burst write");
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY clear timeout: Burst write");
    controller.end_of_operation = false;
    kova_check(!controller.error);
    controller.burst = false;
    controller.program = false;
}

void program_quad_word(size_t address, const uint8_t* data, size_t size) {
    uint8_t buffer[kQuadWordBytes];
    // Padding with 0xFF leaves the cells behind a short tail erased. `size` must not exceed
    // kQuadWordBytes.
    std::memset(buffer, 0xFF, sizeof(buffer));
    std::memcpy(buffer, data, size);

    before(Operation::QuadWord);
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY timeout: QW pre-write");
    if (write_buffer_waiting()) {
        clear_errors();
        controller.end_of_operation = false;
        wait([] { return !write_buffer_waiting(); }, kBusyDeadlineUs, "WDW timeout: QW pre-write");
    }
    clear_errors();
    controller.program = true;
    // Two 64-bit writes.
    if (start(Operation::QuadWord, board::flash::kQuadWordUs)) {
        program_bytes(address, buffer, sizeof(buffer), board::flash::kQuadWordUs);
        record(Operation::QuadWord, address, 0, 0, buffer, sizeof(buffer));
    }
    // The write buffer is waited for before busy: when it never drains, busy was never set, and
    // only this wait notices.
    wait([] { return !write_buffer_waiting(); }, kBusyDeadlineUs, "WDW timeout: QW write");
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY clear timeout: QW write");
    controller.end_of_operation = false;
    if (controller.error) kova_crash("error: QW write");
    controller.program = false;
}

}  // namespace

extern "C" {

size_t kova_hal_flash_get_page_size(void) {
    return KOVA_HAL_FLASH_PAGE_SIZE;
}

size_t kova_hal_flash_get_base(void) {
    return KOVA_HAL_FLASH_BASE;
}

const void* kova_hal_flash_get_free_end_address(void) {
    return reinterpret_cast<const void*>(KOVA_HAL_FLASH_BASE + size_bytes());
}

int16_t kova_hal_flash_get_page_number(size_t address) {
    // The end address itself yields -1, although kova_hal_flash_memory accepts it.
    if (address < KOVA_HAL_FLASH_BASE || address >= KOVA_HAL_FLASH_BASE + size_bytes()) return -1;
    return int16_t((address - KOVA_HAL_FLASH_BASE) / KOVA_HAL_FLASH_PAGE_SIZE);
}

void kova_hal_flash_erase(uint8_t page) {
    erase_page(page);
}

// Erases the whole page first, so bytes past `length` read 0xFF afterwards. `data` must not point
// into the same page of the image, as it is read after the erase.
void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    kova_check(data != nullptr);
    kova_check(length >= 1 && length <= KOVA_HAL_FLASH_PAGE_SIZE);
    // Comes after the argument checks, so a bad call leaves the page untouched, and before unlock,
    // because erase_page unlocks and locks by itself.
    erase_page(page);

    KOVA_CRITICAL_ENTER();
    unlock();
    const size_t address = KOVA_HAL_FLASH_BASE + size_t(page) * KOVA_HAL_FLASH_PAGE_SIZE;
    // Whole bursts first, quad words for the remainder: 300 bytes make 2 bursts (256 bytes), then
    // quad words of 16, 16 and 12 bytes, the last one padded.
    const size_t bursts = length / kBurstBytes;
    for (size_t i = 0; i < bursts; i++) {
        program_burst(address + i * kBurstBytes, data + i * kBurstBytes);
    }
    controller.burst = false;
    for (size_t offset = bursts * kBurstBytes; offset < length; offset += kQuadWordBytes) {
        program_quad_word(address + offset, data + offset, std::min<size_t>(kQuadWordBytes, length - offset));
    }
    controller.burst = false;
    controller.program = false;
    lock();
    KOVA_CRITICAL_EXIT();
}

void kova_hal_flash_init(void) {
    // With the bit already clear there is nothing to program, so an ordinary start costs no option
    // write.
    if (!controller.option_bit28) return;
    KOVA_CRITICAL_ENTER();
    before(Operation::OptionProgram);
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY timeout");
    unlock();
    kova_check(controller.option_locked);
    write_option_key(kOptionKey1);
    write_option_key(kOptionKey2);
    kova_check(!controller.option_locked);

    // If the write buffer sticks, the bit stays set and the last check of this function fails.
    if (start(Operation::OptionProgram, board::flash::kOptionProgramUs)) {
        controller.option_bit28 = false;
        record(Operation::OptionProgram, 0);
    }
    wait([] { return !busy(); }, kBusyDeadlineUs, "BSY timeout: programming option bytes");
    kova_check(!controller.error);
    // The option-byte reload makes the new value effective.
    lock();
    KOVA_CRITICAL_EXIT();
    kova_check(!controller.option_bit28);
}

const uint8_t* kova_hal_flash_memory(size_t address) {
    // The end address is allowed so that callers can form an end pointer; it must not be read
    // through.
    kova_check(address >= KOVA_HAL_FLASH_BASE && address <= KOVA_HAL_FLASH_BASE + size_bytes());
    load_image();
    // Points into the live image: later erases and writes show through it, and it is invalid after
    // flash_reset.
    return image_state.bytes.data() + (address - KOVA_HAL_FLASH_BASE);
}

}  // extern "C"

namespace board {

namespace detail {

void flash_reset() {
    sim::HostScope host;
    // Unsaved changes are lost here, so flash_end_of_run has to come first if they are to reach
    // the file.
    controller = Controller{};
    image_state = Image{};
    in_flight = InFlight{};
}

void flash_power_cut(uint64_t at_us) {
    sim::HostScope host;
    if (!in_flight.active) return;
    in_flight.active = false;
    const uint64_t end_us = in_flight.start_us + in_flight.duration_us;
    // A finished operation keeps all its bytes; the zero test also protects the division below.
    if (at_us >= end_us || in_flight.duration_us == 0) return;
    const uint64_t elapsed = at_us > in_flight.start_us ? at_us - in_flight.start_us : 0;
    // An 8192-byte erase of 2000 µs cut after 1500 µs gives 6144: that many bytes stay erased and
    // the last 2048 get their old content back.
    const size_t done = size_t(in_flight.before.size() * elapsed / in_flight.duration_us);
    std::copy(in_flight.before.begin() + done, in_flight.before.end(),
              image_state.bytes.begin() + in_flight.offset + done);
    image_state.dirty = true;
}

void flash_end_of_run() {
    sim::HostScope host;
    // Loading even when the run never touched the flash lets a missing file be created as an
    // erased image.
    load_image();
    write_image();
}

}  // namespace detail

namespace flash {

std::span<uint8_t> image() {
    load_image();
    // Set in advance because writes through the returned span cannot be noticed. The span is valid
    // until flash_reset.
    image_state.dirty = true;
    return image_state.bytes;
}

void set_size_register(uint16_t kib) {
    // 0 and 0xFFFF pass as the two values that select the default size. The multiple of 16 keeps
    // the pages per bank a whole number.
    if (kib != 0 && kib != 0xFFFF && (kib > kImageSize / 1024 || kib % 16 != 0)) {
        detail::host_misuse("flash size register beyond the 4 MiB image or not a multiple of 16 KiB");
    }
    controller.size_register = kib;
}

void set_option_bit28(bool set) {
    controller.option_bit28 = set;
}

bool option_bit28() {
    return controller.option_bit28;
}

const std::vector<Record>& operations() {
    return controller.log;
}

void clear_operations() {
    controller.log.clear();
}

void arm_fault(Operation operation, Fault fault) {
    controller.armed[size_t(operation)] = fault;
}

}  // namespace flash

}  // namespace board
