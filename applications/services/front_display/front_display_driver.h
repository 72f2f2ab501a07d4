#pragma once
// Front LED matrix driver: frames for the chain of nine 16-bit-PWM LED driver chips over OCTOSPI1,
// and the hardware row scan (TIM5, TIM8, SPI2 and a circular DMA) that keeps the matrix lit.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_PIXELS * 3)  // blue, green, red per pixel
#define FRONT_DISPLAY_CHIPS 9
#define FRONT_DISPLAY_TRANSFERS 384                           // 1152 pixels, three per transfer
#define FRONT_DISPLAY_SPI_BUF_SIZE (FRONT_DISPLAY_TRANSFERS * FRONT_DISPLAY_CHIPS * 4)
#define FRONT_DISPLAY_REG_WRITE_SIZE 40
#define FRONT_DISPLAY_SCAN_LINES 24
#define FRONT_DISPLAY_WARM_UP_FRAMES 10

typedef void (*FrontDisplayCallback)(void* context);

// Clock cycles with LE high at the end of a transfer.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

typedef struct {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5;
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg1;

typedef struct {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
} LedDriverCfg2;

typedef struct {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
} LedDriverCfg3;

typedef struct {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg4;

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXELS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

typedef struct {
    uint8_t dma_link_node[32];
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

extern FrontDisplayDriver led_driver;
extern FrontDisplayScan led_scan;
extern const uint8_t interleave_lut[16];

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Ten black frames with a Vsync each, then one without; its completion turns the row scan on.
void front_display_driver_start(void);
void front_display_driver_send_frame(const uint8_t* frame);
// Takes effect at the next encoding.
void front_display_driver_set_brightness(uint8_t brightness);
// From the scan timer's interrupt.
void front_display_driver_vsync_trig(void);
void front_display_driver_send_buf_start(void);

void front_display_scan_init(void);
void front_display_scan_start(void);
void front_display_scan_deinit(void);
void front_display_scan_data_sync_enable(void);
void front_display_scan_output_enable(bool enable);

// Encoding, exposed for tests.
void led_driver_build_index_lut(uint16_t* lut);
void led_driver_build_gamma_lut(uint16_t* lut, uint8_t brightness);
// Four bytes of one 16-bit word, most significant bit first, LE low.
void led_driver_encode_word(uint8_t* out, uint16_t value);
// Sets LE for the last `cycles` clock cycles before `end` (spilling into earlier words).
void led_driver_set_command(uint8_t* end, LedDriverCommand cycles);
// Encodes `frame` (FRONT_DISPLAY_FRAME_SIZE bytes) into `led_driver.spi_buf`.
void led_driver_encode_buffer(const uint8_t* frame);
// Builds a register write in `led_driver.spi_buf` (40 bytes): data[2] for the blue chips, data[1]
// green, data[0] red.
void led_driver_build_reg(LedDriverCommand command, const uint16_t data[3]);

#ifdef __cplusplus
}
#endif
