// Boot mode and flags in the backup registers.
#include <hal/debug.h>
#include <hal/nvm.h>

#include <core/log.h>

#include "board_state.h"

#include <cstddef>

namespace {

// Keeps the NvmData record in consecutive backup registers and reaches each field as a 32-bit
// word, indexed by its offset divided by four. A magic and version pair marks the record as
// initialised; if either differs, the whole area is zeroed and stamped again, which also drops
// flags and boot mode. The early init makes that repair before it reads the debug flag, and the
// board-side setters make it themselves, so they also work ahead of the first boot.
constexpr size_t kNvmWords = sizeof(NvmData) / sizeof(uint32_t);
static_assert(board::kNvmFirstRegister + kNvmWords <= board::kBackupRegisterCount);

constexpr size_t kMagicWord = offsetof(NvmData, header.magic) / 4;
constexpr size_t kVersionWord = offsetof(NvmData, header.version) / 4;
constexpr size_t kFlagsWord = offsetof(NvmData, flags) / 4;
constexpr size_t kBootModeWord = offsetof(NvmData, boot_mode) / 4;

uint32_t& word(size_t index) {
    return board::detail::backup_domain().registers[board::kNvmFirstRegister + index];
}

bool header_valid() {
    return word(kMagicWord) == KOVA_HAL_NVM_MAGIC && word(kVersionWord) == KOVA_HAL_NVM_VERSION;
}

void reset_area() {
    for (size_t i = 0; i < kNvmWords; i++) word(i) = 0;
    word(kMagicWord) = KOVA_HAL_NVM_MAGIC;
    word(kVersionWord) = KOVA_HAL_NVM_VERSION;
}

}  // namespace

extern "C" void kova_hal_nvm_init_early(void) {
    // The power controller's clock and the backup domain's write access need no model: the area is
    // always writable on the host.
    if (!header_valid()) kova_hal_nvm_reset();

    if (kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug)) {
        kova_hal_debug_enable();
        kova_log_set_level(KovaLogLevelDebug);
    } else {
        kova_hal_debug_disable();
        kova_log_set_level(KovaLogLevelDefault);
    }
}

extern "C" void kova_hal_nvm_init(void) {
    KOVA_LOG_I("KovaHalNvm", "Init OK");
}

extern "C" void kova_hal_nvm_reset(void) {
    reset_area();
    board::detail::backup_domain_changed();
}

extern "C" KovaHalNvmBootMode kova_hal_nvm_get_boot_mode(void) {
    return static_cast<KovaHalNvmBootMode>(word(kBootModeWord) & 0xFFu);
}

extern "C" bool kova_hal_nvm_is_flag_set(KovaHalNvmFlag flag) {
    const uint32_t bit = static_cast<uint32_t>(flag);
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return bit < 32 && (word(kFlagsWord) & (1u << bit)) != 0;
}

namespace board {

namespace {
void prepare_area() {
    // Makes kova_hal_rtc_init_early skip its backup_domain_reset, so a flag or boot mode set
    // before boot is still there when the firmware reads it.
    detail::backup_domain().lse_running = true;
    if (!header_valid()) reset_area();
}
}  // namespace

void set_nvm_flag(KovaHalNvmFlag flag, bool value) {
    if (static_cast<uint32_t>(flag) >= 32) return;
    prepare_area();
    const uint32_t bit = 1u << static_cast<uint32_t>(flag);
    word(kFlagsWord) = value ? (word(kFlagsWord) | bit) : (word(kFlagsWord) & ~bit);
    detail::backup_domain_changed();
}

void set_boot_mode(KovaHalNvmBootMode mode) {
    prepare_area();
    word(kBootModeWord) = static_cast<uint32_t>(mode);
    detail::backup_domain_changed();
}

}  // namespace board
