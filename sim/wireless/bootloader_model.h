#pragma once
// The wireless module as its UART bootloader shows it on USART2: started by the module's reset and
// SWO lines, a text menu at 115200 baud, a speed change, image type and slot, a Kermit upload and an
// install that takes a while. Faults make it misbehave on purpose. Host code.
#include "kermit_receiver.h"

#include <hal_host/board.h>
#include <hal_host/uart.h>
#include <kernel/sim.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wireless {

// Faults of the model, from a comma-separated list:
//   silent          no answer after a reset into the bootloader
//   nak@N           NAK the transfer's packet N (0 the Send-Init, 1 the file header, 2 the first data)
//   corrupt@N       damage the block check of the reply to packet N
//   hangup@N        silent from packet N on
//   install-fail    the install ends with "Upgradation Failed"
//   install-hang    the install never ends
//   max-speed=BAUD  line speeds above BAUD do not work
// "once:" before an item limits it to the first attempt (the first reset into the bootloader).
struct BootloaderFaults {
    enum class Kind { Silent, Nak, Corrupt, Hangup, InstallFail, InstallHang, MaxSpeed };
    struct Item {
        Kind kind;
        uint64_t value = 0;  // packet number or speed
        bool once = false;
    };
    std::vector<Item> items;

    // An empty list gives no faults. False with `error` set on a bad list.
    static bool parse(std::string_view list, BootloaderFaults& faults, std::string& error);
};

enum class ImageKind { RadioStack, Firmware };

class BootloaderModel : public board::UartPeer {
  public:
    struct Config {
        std::string image_dir;  // received images are stored here after an install; empty: not stored
        BootloaderFaults faults;
        uint32_t boot_ms = 30;                 // from reset release to a listening bootloader
        uint32_t install_radio_stack_ms = 5000;
        uint32_t install_firmware_ms = 3000;
        uint32_t menu_pause_ms = 20;  // after the speed change, before the menu comes again
    };

    enum class State {
        Off,         // held in reset or running its firmware
        Booting,
        Waiting,     // bootloader up, waiting for the host
        Prompted,    // asked for 'U'
        Menu,
        SpeedChoice,
        SpeedSync,   // at the new speed, waiting for the host's 'U'
        Settling,    // speed changed, the menu follows
        ImageSlot,
        Transfer,
        Installing,
        Silent,      // a fault: no answer until the next reset
    };

    struct Installed {
        ImageKind kind;
        char slot;
        std::vector<uint8_t> data;
    };

    explicit BootloaderModel(Config config);
    ~BootloaderModel() override;
    BootloaderModel(const BootloaderModel&) = delete;
    BootloaderModel& operator=(const BootloaderModel&) = delete;

    // Wires the model to USART2 and the module's control lines (board::wireless_pin_observer).
    void attach();
    void detach();

    State state() const { return state_; }
    // Resets into the bootloader so far, in this process.
    unsigned attempts() const { return attempts_; }
    // Images installed so far, oldest first.
    const std::vector<Installed>& installed() const { return installed_; }
    // Bootloader menu speed table row for `choice` ('0'-'5'); 0 for another character.
    static uint32_t menu_speed(char choice);

    void receive(uint8_t byte) override;
    void run_start() override;

  private:
    void pin_changed(board::WirelessPin pin, board::PinState state);
    void power_off();
    void boot();
    void booted();
    void settled();
    void after(uint64_t delay_us, void (BootloaderModel::*step)());
    void cancel_timer();
    void say(std::string_view text);
    void menu_prompt();
    void command(uint8_t byte);
    void speed_choice(uint8_t byte);
    void image_slot(uint8_t byte);
    void transfer_done();
    void install_done();
    void list_images();
    void store(const Installed& image);

    bool fault(BootloaderFaults::Kind kind) const;
    bool packet_fault(BootloaderFaults::Kind kind, uint64_t index) const;
    uint32_t max_speed() const;
    KermitFault kermit_fault(const KermitPacketInfo& info);

    Config config_;
    State state_ = State::Off;
    bool reset_low_ = false;
    bool swo_low_ = false;
    unsigned attempts_ = 0;
    ImageKind kind_ = ImageKind::RadioStack;
    char slot_ = 0;
    std::vector<uint8_t> received_;
    KermitReceiver kermit_;
    bool timer_pending_ = false;
    sim::EventId timer_ = 0;
    std::vector<Installed> installed_;
};

}  // namespace wireless
