// Failed library assertions end the run like any fatal check of the system.
#include "lv_assert.h"

#include <core/check.h>

extern "C" void lv_assert_handler(void) { kova_crash("lv_assert failed"); }
