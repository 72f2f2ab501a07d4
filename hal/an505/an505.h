#pragma once
// The mps2-an505 board port's own interfaces (below the hardware abstraction).
#include <stddef.h>
#include <stdint.h>

// UART0, the console: polled transmit.
void an505_console_init(uint32_t baud_rate);
void an505_console_write(const uint8_t* data, size_t size);
