// Client of the wireless module's UART bootloader menu.
#include "sl_updater.h"

#include "kermit.h"

#include <core/kova.h>
#include <hal/power.h>
#include <hal/serial.h>
#include <hal/serial_control.h>
#include <storage/storage.h>

#include <stdlib.h>
#include <string.h>

#define TAG "SlUpdater"

// Room for what the interrupt receives while the event loop is busy, for example with a file read
// or a blocking transmit.
#define SL_UPDATER_RX_BUFFER_SIZE 512
// Longest silence accepted from the module. Received data restarts the timer, so a long upload
// does not run into this limit.
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000
#define SL_UPDATER_TICK_MS 100
#define SL_UPDATER_INITIAL_BAUD_RATE 115200
#define SL_UPDATER_AUTO_BAUD_TIMEOUT_MS 13000
#define SL_UPDATER_KERMIT_TIMEOUT_S 2

// Ordered from fastest to slowest, so a larger throttle index means a slower line: index 0 sends
// "4" for 921600, index 2 sends "2" for 230400. The menu keys themselves follow no such order.
const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

// State of the client, reused from run to run. The interrupt callback touches only the serial
// handle and rx_buffer; the rest is used by the thread that runs the event loop.
struct SlUpdater {
    KovaEventLoop* event_loop;
    // Carries bytes from the interrupt to the event loop.
    KovaStreamBuffer* rx_buffer;
    // Received data not yet matched or consumed: menu text at first, raw Kermit bytes during the
    // upload.
    KovaString* rx_string;
    KovaString* bootloader_version;
    // Set only while sl_updater_run is working; it doubles as the mark that a run is in progress.
    KovaHalSerialHandle* serial_handle;
    // Watchdog of the run. Its current interval also tells whether the install timeout has already
    // replaced the idle timeout.
    KovaEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    // Index into sl_updater_baudrate, kept below SL_UPDATER_BAUDRATE_COUNT by sl_updater_run.
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
};

// Kermit pulls the image through this callback, which makes it the place to report upload
// progress. A read of zero bytes is passed on without a report.
static int32_t sl_updater_kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    size_t read = storage_file_read(updater->firmware_file, buffer, length);
    if(updater->progress_callback && read > 0) {
        uint64_t position = storage_file_tell(updater->firmware_file);
        uint64_t size = storage_file_size(updater->firmware_file);
        // The added 1 avoids a division by zero and keeps the figure under 100: a fully read file
        // of 1000 bytes gives 100000 / 1001 = 99.
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING, (uint8_t)(position * 100 / (size + 1)),
                                   updater->progress_callback_context);
    }
    return (int32_t)read;
}

// Kermit refuses a transfer step when fewer bytes are reported than it asked for; the transmit
// waits without limit, so the full length is returned.
static int32_t sl_updater_kermit_comms_send(void* context, const uint8_t* data, size_t length) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    kova_log_print_format(KovaLogLevelTrace, TAG, "Sending %d bytes", (int)length);
    kova_hal_serial_tx(updater->serial_handle, data, length, KovaWaitForever);
    return (int32_t)length;
}

static const kermit_io_t sl_updater_kermit_io = {
    sl_updater_kermit_src_file_read,
    sl_updater_kermit_comms_send,
};

static void sl_updater_send(SlUpdater* updater, char c) {
    uint8_t byte = (uint8_t)c;
    kova_hal_serial_tx(updater->serial_handle, &byte, 1, KovaWaitForever);
}

// Leaves bootloader_state alone, because sl_updater_run reads it after the loop returns to decide
// the result.
static void sl_updater_stop(SlUpdater* updater) {
    kova_log_print_format(KovaLogLevelInfo, TAG, "Stopping event loop, state: %d", (int)updater->bootloader_state);
    kova_event_loop_stop(updater->event_loop);
}

// Finds `prompt` anywhere in the received text; on success the text is consumed.
static bool sl_updater_check_rx_for(SlUpdater* updater, const char* prompt) {
    // Without a match the text stays, so a prompt split over two chunks is found once its second
    // half arrives.
    if(kova_string_search_str(updater->rx_string, prompt, 0) == KOVA_STRING_FAILURE) return false;
    // Text behind the prompt goes too, so nothing already answered can match again in a later
    // state.
    kova_string_reset(updater->rx_string);
    return true;
}

// Advances the dialogue by at most one state per call. Most states wait for a prompt, send one key
// and move on; the sequence matters, since each prompt is the module's answer to the key before
// it. It runs on the event loop after received data has been appended to rx_string.
static void sl_updater_handle_rx(SlUpdater* updater) {
    const SlUpdaterBaudeRate* row = &sl_updater_baudrate[updater->baud_throttle];
    switch(updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if(sl_updater_check_rx_for(updater, "Enter 'U'")) {
            // 'U' is 0x55, a pattern of alternating bits from which a receiver can measure the
            // line speed.
            sl_updater_send(updater, 'U');
            kova_log_print_format(KovaLogLevelInfo, TAG, "Leader sent: %c", 'U');
            updater->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        // The line end is part of the prompt, so the key is not sent in the middle of that menu
        // line.
        if(sl_updater_check_rx_for(updater, "Change UART Baud Rate\r\n")) {
            sl_updater_send(updater, 'b');
            kova_log_print_format(KovaLogLevelInfo, TAG, "UART Baud Rate change request sent: %c", 'b');
            updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(sl_updater_check_rx_for(updater, "5 115200\r\n")) {
            // The choice must leave at the old speed, which the module still uses; only then is
            // the local port switched to the row's rate.
            sl_updater_send(updater, row->choice[0]);
            kova_log_print_format(KovaLogLevelInfo, TAG, "UART Baud Rate speed request sent: %s", row->choice);
            kova_hal_serial_set_baud_rate(updater->serial_handle, row->baudrate);
            kova_log_print_format(KovaLogLevelInfo, TAG, "Reference baud set %ld",
                                  (long)kova_hal_serial_get_baud_rate(updater->serial_handle));
            sl_updater_send(updater, 'U');
            // The nominal rate may differ slightly from the module's real one, so the port tunes
            // itself on an incoming 0x55 frame. A failure is logged and the dialogue still goes on
            // to the next state.
            if(kova_hal_serial_set_auto_baud_rate(updater->serial_handle, KovaHalSerialAutoBaudRateMode0x55Frame,
                                                  SL_UPDATER_AUTO_BAUD_TIMEOUT_MS)) {
                kova_log_print_format(KovaLogLevelInfo, TAG, "Baud rate auto set %ld",
                                      (long)kova_hal_serial_get_baud_rate(updater->serial_handle));
            } else {
                kova_log_print_format(KovaLogLevelError, TAG, "Baud rate auto set failed");
            }
            updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Sent on every call, before the text is checked, so the leader is repeated for each
        // received batch until the module confirms the new speed. The batch holding the
        // confirmation is answered with one more.
        sl_updater_send(updater, 'U');
        kova_log_print_format(KovaLogLevelInfo, TAG, "New Leader sent: %c", 'U');
        if(sl_updater_check_rx_for(updater, "Baud Rate was updated successfully!")) {
            kova_log_print_format(KovaLogLevelInfo, TAG, "BL baud rate set to %ld", (long)row->baudrate);
            updater->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateChangeBaudRateSuccess:
        if(sl_updater_check_rx_for(updater, "Baud Rate was updated successfully!")) {
            kova_log_print_format(KovaLogLevelInfo, TAG, "BL baud rate set to %ld", (long)row->baudrate);
            updater->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(sl_updater_check_rx_for(updater, "Enter Next Command")) {
            kova_delay_ms(10);
            // The key selects the kind of image: 'B' leads to the wireless image prompt, '4' to
            // the M4 image prompt expected in the next state.
            char type = updater->is_stack_image ? 'B' : '4';
            sl_updater_send(updater, type);
            kova_log_print_format(KovaLogLevelInfo, TAG, "Image type set to: %c", type);
            updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if(sl_updater_check_rx_for(updater, updater->is_stack_image ? "Enter Wireless Image No(0-f)"
                                                                    : "Enter M4 Image No(1-f)")) {
            // The module numbers wireless images from 0 and M4 images from 1, so each kind gets
            // its first slot.
            char slot = updater->is_stack_image ? '0' : '1';
            sl_updater_send(updater, slot);
            kova_log_print_format(KovaLogLevelInfo, TAG, "Image slot set to: %c", slot);
            updater->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(sl_updater_check_rx_for(updater, updater->is_stack_image ? "Send NWP firmware(*.rps) "
                                                                    : "Send MCU firmware(*.rps)")) {
            kova_log_print_format(KovaLogLevelWarn, TAG, "Kermit init");
            // From this state on rx_string holds packets instead of text. kermit_start sends the
            // first packet itself, so the next bytes expected are the reply to it.
            updater->bootloader_state = Si917BootloaderStateKermitSend;
            kermit_start(updater->kermit, SL_UPDATER_KERMIT_TIMEOUT_S);
        }
        break;
    case Si917BootloaderStateKermitSend:
        if(kermit_is_active(updater->kermit)) {
            if(kova_string_size(updater->rx_string) == 0) break;
            // The bytes are passed with the string's size, not measured by a terminator, since
            // they are packet data. Kermit answers from inside this call by sending its next
            // packet through the comms callback.
            if(kermit_feed_serial_data(updater->kermit, (const uint8_t*)kova_string_get_cstr(updater->rx_string),
                                       kova_string_size(updater->rx_string))) {
                kova_string_reset(updater->rx_string);
            } else {
                kova_log_print_format(KovaLogLevelError, TAG, "Kermit error");
                // The state stays at KermitSend, which sl_updater_run reports as failure.
                sl_updater_stop(updater);
            }
        } else {
            // Reached with the first data after the transfer has ended. That data is left in
            // rx_string, so the next state searches it together with whatever follows.
            kova_log_print_format(KovaLogLevelInfo, TAG, "Kermit upload complete");
            // Announces the new phase at 0 percent; sl_updater_tick supplies the later figures
            // once the install timeout is running.
            if(updater->progress_callback)
                updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0,
                                           updater->progress_callback_context);
            updater->bootloader_state = Si917BootloaderStateWaitInstall;
        }
        break;
    case Si917BootloaderStateWaitInstall:
        if(sl_updater_check_rx_for(updater, "Upgradation Successful")) {
            kova_log_print_format(KovaLogLevelWarn, TAG, "Install success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
            sl_updater_stop(updater);
        } else if(sl_updater_check_rx_for(updater, "Upgradation Failed")) {
            kova_log_print_format(KovaLogLevelError, TAG, "Install failed");
            updater->bootloader_state = Si917BootloaderStateInstallFail;
            sl_updater_stop(updater);
        }
        break;
    // Data may still be handled after the verdict; the verdict is kept and the stop is requested
    // again.
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        sl_updater_stop(updater);
        break;
    default:
        kova_log_print_format(KovaLogLevelError, TAG, "Invalid state: %d", (int)updater->bootloader_state);
        sl_updater_stop(updater);
        break;
    }
}

// Interrupt context: move every waiting byte into the stream buffer.
static void sl_updater_serial_irq_callback(KovaHalSerialHandle* handle, KovaHalSerialRxEvent events,
                                           void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    kova_check(handle == updater->serial_handle);
    if(!(events & KovaHalSerialRxEventData)) return;
    // Emptied completely, because one interrupt may stand for several waiting bytes.
    while(kova_hal_serial_rx_available(handle)) {
        uint8_t byte = kova_hal_serial_rx(handle);
        // A full buffer drops the byte: the dialogue then waits for the watchdog.
        kova_stream_buffer_send(updater->rx_buffer, &byte, 1, 0);
    }
}

// Runs on the event loop when the interrupt has queued data. It collects everything available
// before the state machine looks at it, so a prompt spread over several chunks is judged as a
// whole.
static void sl_updater_rx_buffer_callback(KovaEventLoopObject* object, void* context) {
    (void)object;
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    // Any received byte counts as a sign of life, so the watchdog measures silence and not the
    // length of the run.
    kova_event_loop_timer_restart(updater->idle_timer);
    uint8_t chunk[64];
    size_t n;
    while((n = kova_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t i = 0; i < n; i++) kova_string_push_back(updater->rx_string, (char)chunk[i]);
    }
    sl_updater_handle_rx(updater);
}

// Ends the run when the module has been silent too long, with one extension for the installation.
// With a 60 s install timeout, the first expiry in WaitInstall finds 3000 instead of 60000, sets
// the longer interval and returns; the second finds them equal and stops the loop. If the install
// timeout is itself 3 s, the first expiry already stops it. The state is left as it was, so the
// run counts as failed.
static void sl_update_idle_timer_callback(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    uint32_t install_interval = (uint32_t)updater->install_timeout_seconds * 1000;
    if(updater->bootloader_state == Si917BootloaderStateWaitInstall &&
       kova_event_loop_timer_get_interval(updater->idle_timer) != install_interval) {
        kova_event_loop_timer_start(updater->idle_timer, install_interval);
        kova_log_print_format(KovaLogLevelInfo, TAG, "Setting install timeout to %d seconds",
                              (int)updater->install_timeout_seconds);
        return;
    }
    kova_log_print_format(KovaLogLevelWarn, TAG, "Watchdog expired");
    kova_event_loop_stop(updater->event_loop);
}

// Turns the time spent waiting into a percentage, since nothing is read from the file in this
// phase.
static void sl_updater_tick(void* context) {
    SlUpdater* updater = static_cast<SlUpdater*>(context);
    if(updater->bootloader_state != Si917BootloaderStateWaitInstall || !updater->progress_callback) return;
    uint32_t interval = kova_event_loop_timer_get_interval(updater->idle_timer);
    // Until the timer has switched to the install timeout, its remaining time says nothing about
    // the installation. The test for zero protects the division below.
    if(interval != (uint32_t)updater->install_timeout_seconds * 1000 || interval == 0) return;
    uint32_t remaining = kova_event_loop_timer_get_remaining_time(updater->idle_timer);
    updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL,
                               (uint8_t)((uint64_t)(interval - remaining) * 100 / interval),
                               updater->progress_callback_context);
}

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    kova_log_print_format(KovaLogLevelInfo, TAG, "Starting");
    // Zeroed memory matters: sl_updater_run insists on a null serial handle, and a null progress
    // callback means no reports.
    SlUpdater* updater = static_cast<SlUpdater*>(calloc(1, sizeof(SlUpdater)));
    updater->event_loop = kova_event_loop_alloc();
    // A trigger level of 1 lets a single byte wake the event loop.
    updater->rx_buffer = kova_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    updater->rx_string = kova_string_alloc();
    updater->bootloader_version = kova_string_alloc();
    updater->kermit = kermit_alloc(&sl_updater_kermit_io, updater);
    updater->storage = static_cast<Storage*>(kova_record_open("storage"));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->install_timeout_seconds = 1;
    updater->baud_throttle = 0;
    updater->bootloader_state = Si917BootloaderStateInit;
    updater->idle_timer = kova_event_loop_timer_alloc(updater->event_loop, sl_update_idle_timer_callback,
                                                      KovaEventLoopTimerTypePeriodic, updater);
    kova_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, KovaEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, updater);
    kova_event_loop_tick_set(updater->event_loop, SL_UPDATER_TICK_MS, sl_updater_tick, updater);
    return updater;
}

// Timer, subscription and tick are detached before the loop is freed, and the loop goes before the
// stream buffer it was watching. The file is released before the storage record it came from.
void sl_updater_free(SlUpdater* updater) {
    kova_check(updater);
    kova_event_loop_timer_free(updater->idle_timer);
    kova_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    kova_event_loop_tick_set(updater->event_loop, 0, NULL, NULL);
    kova_string_free(updater->rx_string);
    kova_string_free(updater->bootloader_version);
    kova_event_loop_free(updater->event_loop);
    kova_stream_buffer_free(updater->rx_buffer);
    kermit_free(updater->kermit);
    storage_file_free(updater->firmware_file);
    kova_record_close("storage");
    free(updater);
    kova_log_print_format(KovaLogLevelInfo, TAG, "Stopped");
}

// The callback is called on the thread that is inside sl_updater_run. The context is kept as a
// plain pointer, so it must outlive the runs; a null callback switches reports off.
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    kova_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

// Blocks for the whole update and returns true only when the module has confirmed the
// installation. A missing file, a Kermit error, a failed install and an expired watchdog all give
// false. The same updater can be run again afterwards.
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    kova_check(updater);
    kova_check(firmware_path);
    // A handle still set means that another run is using this updater.
    kova_check(updater->serial_handle == NULL);
    kova_check(baud_throttle <= SL_UPDATER_BAUDRATE_COUNT);

    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    if(!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        kova_log_print_format(KovaLogLevelError, TAG, "Failed to open firmware file");
        storage_file_close(updater->firmware_file);
        return false;
    }

    // The count itself is accepted and means the slowest rate: 6 becomes index 5, 9600 baud.
    // Anything larger has already failed the check above.
    updater->baud_throttle = baud_throttle < SL_UPDATER_BAUDRATE_COUNT ? baud_throttle : SL_UPDATER_BAUDRATE_COUNT - 1;
    // The previous run may have stopped in the middle of a packet or a prompt, so neither may
    // leave anything behind.
    kermit_reset_state(updater->kermit);
    kova_string_reset(updater->rx_string);
    kova_event_loop_timer_start(updater->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    updater->bootloader_mode = Si917BootloaderModeDefault;
    updater->bootloader_state = Si917BootloaderStateInit;

    // Reception is fully set up before the module is reset below; otherwise its first prompt could
    // be missed.
    updater->serial_handle = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
    kova_check(updater->serial_handle);
    kova_hal_serial_init(updater->serial_handle, SL_UPDATER_INITIAL_BAUD_RATE);
    kova_hal_serial_set_callback(updater->serial_handle, NULL, sl_updater_serial_irq_callback, updater);
    kova_hal_serial_async_rx_start(updater->serial_handle, false);

    kova_hal_power_reset_917(true);
    sl_updater_send(updater, 0x00);

    // Returns after a verdict, a Kermit error, an invalid state or the watchdog.
    kova_event_loop_run(updater->event_loop);

    bool result = updater->bootloader_state == Si917BootloaderStateInstallSuccess;

    kova_hal_power_reset_917(false);
    // Reception stops and the callback is detached before the handle is released, as the interrupt
    // callback compares it with the stored one.
    kova_hal_serial_async_rx_stop(updater->serial_handle);
    kova_hal_serial_set_callback(updater->serial_handle, NULL, NULL, NULL);
    kova_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = NULL;
    // Bytes that arrived after the loop stopped belong to this run only.
    uint8_t drain[64];
    while(kova_stream_buffer_receive(updater->rx_buffer, drain, sizeof(drain), 0) > 0) {
    }
    kova_event_loop_timer_stop(updater->idle_timer);
    storage_file_close(updater->firmware_file);
    return result;
}

}  // extern "C"
