// The C library's assertion hook. In system code a failed assertion crashes with the expression
// text; host code (kernel, board models, test harness) keeps the library's usual report and abort.
#include "core/check.h"

#include <kernel/host_abort.h>

#include <stdio.h>

extern "C" {

[[noreturn]] void __assert_func(const char* file, int line, const char* func, const char* failedexpr) {
    if(!kova_host_system_context()) {
        fprintf(stderr, "%s:%d: %s%sAssertion `%s' failed.\n", file ? file : "", line, func ? func : "",
                func ? ": " : "", failedexpr ? failedexpr : "");
        kova_host_abort();
    }
    kova_crash(failedexpr);
}

// glibc's entry of `assert`.
[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                const char* function) noexcept {
    __assert_func(file, static_cast<int>(line), function, assertion);
}

}  // extern "C"
