// The C library's assertion hook. In system code a failed assertion crashes with the expression
// text; code of the platform that is not the system's own keeps the platform's usual report.
#include "core/check.h"

#include <hal/fatal.h>

extern "C" {

[[noreturn]] void __assert_func(const char* file, int line, const char* func, const char* failedexpr) {
    if (!kova_hal_fatal_in_system()) kova_hal_fatal_foreign_assert(file, line, func, failedexpr);
    kova_crash(failedexpr);
}

// glibc's entry of `assert`.
[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                const char* function) noexcept {
    __assert_func(file, static_cast<int>(line), function, assertion);
}

}  // extern "C"
