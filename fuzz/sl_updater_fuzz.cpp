// Bootloader client's handling of the wireless module's prompts: a peer on USART2 answers each
// burst the client sends with the next piece of the input (pieces split at 0xFF bytes), at the
// client's current line speed; a client that stays silent for 100 ms gets the next piece anyway. The first byte picks the image kind and the speed row. A run ends
// when the pieces run out and the client's watchdog expires, or when the dialogue ends.
#include "fuzz_system.h"

#include <hal/serial_control.h>
#include <hal_host/uart.h>
#include <kernel/sim.h>
#include <sl_updater.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Host code: the module's side of the line.
class Module : public board::UartPeer {
  public:
    void start(std::vector<std::string> pieces) {
        pieces_ = std::move(pieces);
        next_ = 0;
        generation_++;
        pending_ = false;
    }
    void receive(uint8_t) override {
        if (pending_) return;
        // Answer once the client's burst is over.
        pending_ = true;
        schedule(2000);
    }

  private:
    void schedule(uint64_t delay_us) {
        sim::schedule_in(delay_us, [this, generation = generation_] {
            if (generation != generation_ || next_ >= pieces_.size()) return;
            pending_ = false;
            generation_++;
            set_baud(board::uart_port_status(KovaHalSerialIdUsart2).baud);
            send(pieces_[next_++]);
            schedule(100000);
        });
    }

    std::vector<std::string> pieces_;
    size_t next_ = 0;
    uint64_t generation_ = 0;  // events of an older piece or input do nothing
    bool pending_ = false;
};

Module g_module;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool card_ready = [] {
        std::vector<uint8_t> image(200);
        for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 13);
        fuzz::write_card_file("ext/update/firmware.rps", image.data(), image.size());
        return true;
    }();
    (void)card_ready;
    const bool stack_image = data[0] & 1;
    const uint8_t throttle = static_cast<uint8_t>((data[0] >> 1) % (SL_UPDATER_BAUDRATE_COUNT + 1));
    std::vector<std::string> pieces(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0xFF) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    fuzz::run([&] {
        {
            sim::HostScope host;
            static const bool attached = (board::attach_uart_peer(KovaHalSerialIdUsart2, &g_module), true);
            (void)attached;
            g_module.start(pieces);
        }
        static const bool serial_ready = (kova_hal_serial_control_init(), true);
        (void)serial_ready;
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_run(updater, "/ext/update/firmware.rps", stack_image, 1, throttle);
        sl_updater_free(updater);
        {
            sim::HostScope host;
            g_module.start({});
            g_module.cancel_send();
        }
    });
    return 0;
}
