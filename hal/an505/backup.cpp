// Backup registers and the RTC. The board's backup domain is 32 registers kept in a host file
// over semihosting (`--nvm FILE`; in RAM for this boot only without it): the registers, then the
// calendar's offset from the host's clock in seconds and the weekday shift, little-endian words.
// The RTC counts the host's seconds (SYS_TIME) plus that offset. `--debug` sets the debug flag.
#include <hal/debug.h>
#include <hal/nvm.h>
#include <hal/rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include "../common/calendar_i.h"
#include "an505.h"

#include <stddef.h>

namespace {

constexpr size_t kRegisterCount = 32;
constexpr size_t kRtcMarkerRegister = 0;
constexpr size_t kNvmFirstRegister = 1;

struct BackupDomain {
    uint32_t registers[kRegisterCount];
    int32_t rtc_offset_s;  // calendar seconds minus the host's
    uint32_t rtc_weekday_shift;
};
BackupDomain domain;
bool domain_loaded = false;
int domain_file = -1;

constexpr size_t kNvmWords = sizeof(NvmData) / sizeof(uint32_t);
static_assert(kNvmFirstRegister + kNvmWords <= kRegisterCount);
constexpr size_t kMagicWord = offsetof(NvmData, header.magic) / 4;
constexpr size_t kVersionWord = offsetof(NvmData, header.version) / 4;
constexpr size_t kFlagsWord = offsetof(NvmData, flags) / 4;
constexpr size_t kBootModeWord = offsetof(NvmData, boot_mode) / 4;

void domain_changed() {
    if (domain_file >= 0) an505_host_write_at(domain_file, 0, &domain, sizeof(domain));
}

// A missing or short file is a backup domain that lost its power: all zero.
void domain_load() {
    if (domain_loaded) return;
    domain_loaded = true;
    const char* path = an505_option("--nvm");
    if (!path) return;
    domain_file = an505_host_open(path, false);
    if (domain_file < 0) domain_file = an505_host_open(path, true);
    if (domain_file < 0) return;
    uint32_t length = 0;
    if (!an505_host_length(domain_file, &length) || length != sizeof(domain) ||
        !an505_host_read_at(domain_file, 0, &domain, sizeof(domain))) {
        domain = {};
        domain_changed();
    }
}

uint32_t& word(size_t index) {
    return domain.registers[kNvmFirstRegister + index];
}

bool header_valid() {
    return word(kMagicWord) == KOVA_HAL_NVM_MAGIC && word(kVersionWord) == KOVA_HAL_NVM_VERSION;
}

constexpr DateTime kDefaultDateTime = {
    .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};

uint32_t clock_seconds() {
    const int64_t seconds = int64_t(an505_host_time()) + domain.rtc_offset_s;
    return seconds <= 0 ? 0 : uint32_t(seconds);
}

void set_clock(const DateTime& datetime) {
    const uint32_t timestamp = hal_calendar::clock_timestamp(datetime);
    domain.rtc_offset_s = int32_t(int64_t(timestamp) - int64_t(an505_host_time()));
    domain.rtc_weekday_shift = hal_calendar::weekday_shift(datetime, timestamp);
}

}  // namespace

extern "C" {

void kova_hal_nvm_init_early(void) {
    domain_load();
    if (!header_valid()) kova_hal_nvm_reset();
    // `--debug` sets the debug flag, as a debugger's script would before the boot.
    if (an505_flag("--debug") && !kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug)) {
        word(kFlagsWord) |= 1u << KovaHalNvmFlagDebug;
        domain_changed();
    }
    if (kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug)) {
        kova_hal_debug_enable();
        kova_log_set_level(KovaLogLevelDebug);
    } else {
        kova_hal_debug_disable();
        kova_log_set_level(KovaLogLevelDefault);
    }
}

void kova_hal_nvm_init(void) {
    KOVA_LOG_I("KovaHalNvm", "Init OK");
}

void kova_hal_nvm_reset(void) {
    for (size_t i = 0; i < kNvmWords; i++) word(i) = 0;
    word(kMagicWord) = KOVA_HAL_NVM_MAGIC;
    word(kVersionWord) = KOVA_HAL_NVM_VERSION;
    domain_changed();
}

KovaHalNvmBootMode kova_hal_nvm_get_boot_mode(void) {
    return static_cast<KovaHalNvmBootMode>(word(kBootModeWord) & 0xFFu);
}

bool kova_hal_nvm_is_flag_set(KovaHalNvmFlag flag) {
    const uint32_t bit = static_cast<uint32_t>(flag);
    return bit < 32 && (word(kFlagsWord) & (1u << bit)) != 0;
}

void kova_hal_rtc_init_early(void) {
    domain_load();
}

void kova_hal_rtc_deinit_early(void) {}

void kova_hal_rtc_init(void) {
    if (domain.registers[kRtcMarkerRegister] != KOVA_HAL_RTC_MARKER) {
        domain.registers[kRtcMarkerRegister] = KOVA_HAL_RTC_MARKER;
        set_clock(kDefaultDateTime);
        domain_changed();
    }
    KOVA_LOG_I("KovaHalRtc", "Init OK");
}

void kova_hal_rtc_get_datetime(DateTime* datetime) {
    kova_check(!kern_in_isr());
    kova_check(datetime);
    hal_calendar::from_timestamp(clock_seconds(), domain.rtc_weekday_shift, datetime);
}

void kova_hal_rtc_set_datetime(DateTime* datetime) {
    kova_check(datetime);
    set_clock(*datetime);
    domain_changed();
}

uint32_t kova_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    kova_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}

}  // extern "C"
