#pragma once
// Solomon SSD1320 grey-scale OLED controller on the back display's SPI bus.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

#define SSD1320_FRAME_SIZE 6400  // 160 x 80 pixels, two per byte
#define SSD1320_SPI_TIMEOUT 100  // ms, every transfer

// Table entries: a length n (0-15) then n + 1 command bytes; 0xFE d pauses d ms; 0xFF ends.
#define SSD1320_TABLE_PAUSE 0xFE
#define SSD1320_TABLE_END 0xFF

extern const uint8_t display_init_table_ssd1320[66];

// Power-up: supply off, lines set up, the initialisation table, RAM cleared, supply on, display on.
void ssd1320_init(void);
// Writes a whole packed frame through the full address window.
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_sleep_mode(bool sleep);

// Runs an initialisation table of `size` bytes (fatal when it is malformed or runs past its end).
void ssd1320_run_table(const uint8_t* table, size_t size);

#ifdef __cplusplus
}
#endif
