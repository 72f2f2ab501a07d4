# Cross toolchain of the device build: Cortex-M33 with its single-precision FPU, newlib.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m33)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
# Compiler checks link a static library: no start-up code or linker script is needed for them.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ORVANTA_CPU_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")
# newlib hides POSIX functions (strdup, strnlen) in strict ISO mode.
set(CMAKE_C_FLAGS_INIT "${ORVANTA_CPU_FLAGS} -ffunction-sections -fdata-sections -D_POSIX_C_SOURCE=200809L")
set(CMAKE_CXX_FLAGS_INIT
    "${ORVANTA_CPU_FLAGS} -ffunction-sections -fdata-sections -D_POSIX_C_SOURCE=200809L -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${ORVANTA_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ORVANTA_CPU_FLAGS} -Wl,--gc-sections")

# Only the cross toolchain's own headers and libraries; programs (generators) come from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ORVANTA_DEVICE ON CACHE BOOL "Build the device image (Cortex-M33) instead of the host build" FORCE)
