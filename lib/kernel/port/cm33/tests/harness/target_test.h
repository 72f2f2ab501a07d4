#pragma once
// The test images' harness on QEMU's mps2-an505: console lines, checks, and the end-of-run report
// that ends QEMU (SYSRESETREQ, -no-reboot). A check prints "<what> ok" or "<what> WRONG"; the
// report prints "<image> done" when every check held, else "<image>: <n> checks WRONG".
#include <stdint.h>

void target_test_start(void);
void target_say(const char* text);
void target_check(bool ok, const char* what);
uint32_t target_failures(void);
[[noreturn]] void target_test_end(const char* image);
