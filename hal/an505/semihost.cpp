// Semihosting calls to the host QEMU runs on: files, the clock, the command line and the exit.
#include "an505.h"

#include <string.h>

namespace {

enum : uint32_t {
    kSysOpen = 0x01,
    kSysClose = 0x02,
    kSysWrite = 0x05,
    kSysRead = 0x06,
    kSysSeek = 0x0A,
    kSysFlen = 0x0C,
    kSysTime = 0x11,
    kSysGetCmdline = 0x15,
    kSysExitExtended = 0x20,
};

// Open modes of SYS_OPEN: "r+b" and "w+b".
constexpr uint32_t kModeReadWriteBinary = 3;
constexpr uint32_t kModeCreateBinary = 7;
constexpr uint32_t kApplicationExit = 0x20026;

// The operation number goes in r0 and the address of its argument block in r1; the breakpoint
// traps to the host, whose answer replaces r0. The "memory" clobber makes the compiler store the
// block before the trap and reload afterwards what the host wrote.
uint32_t call(uint32_t op, const void* args) {
    register uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = args;
    asm volatile("bkpt #0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// The command line, split in place into words separated by spaces.
char cmdline[1024];
const char* words[32];
size_t word_count = 0;
bool cmdline_read = false;

void read_cmdline() {
    if (cmdline_read) return;
    // Set before the call, so a failed read is not retried and every later lookup finds no words.
    cmdline_read = true;
    struct {
        char* buffer;
        uint32_t length;
    } args = {cmdline, sizeof(cmdline) - 1};
    if (call(kSysGetCmdline, &args) != 0) return;
    // The host replaces args.length with the length it wrote; the clamp keeps the terminator
    // inside the array.
    cmdline[args.length < sizeof(cmdline) ? args.length : sizeof(cmdline) - 1] = '\0';
    char* p = cmdline;
    // "sim --stats out" becomes three words pointing into cmdline, the spaces between them now
    // terminators. Quotes have no meaning here, and words after the 32nd are dropped.
    while (*p && word_count < sizeof(words) / sizeof(words[0])) {
        while (*p == ' ') *p++ = '\0';
        if (!*p) break;
        words[word_count++] = p;
        while (*p && *p != ' ') p++;
    }
}

bool seek(int handle, uint32_t offset) {
    const uint32_t args[2] = {uint32_t(handle), offset};
    return call(kSysSeek, args) == 0;
}

// SYS_READ and SYS_WRITE answer with the number of bytes not moved. The seek and the transfer
// are one step: no other task moves the file's position in between.
bool transfer_at(uint32_t op, int handle, uint32_t offset, void* data, size_t size) {
    if (handle < 0) return false;
    uint32_t primask;
    // The previous mask is saved and later restored, so a caller that already had interrupts
    // masked keeps them masked.
    asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    const uint32_t args[3] = {uint32_t(handle), reinterpret_cast<uint32_t>(data), uint32_t(size)};
    // A failed seek skips the transfer. A partial one counts as failure: 512 bytes asked and 100
    // moved answers 412, not 0.
    const bool ok = seek(handle, offset) && call(op, args) == 0;
    asm volatile("msr primask, %0" ::"r"(primask) : "memory");
    return ok;
}

}  // namespace

// Create mode empties an existing file; the other mode needs the file to exist. A failed open
// gives -1, which the transfer and length calls reject.
int an505_host_open(const char* path, bool create) {
    const uint32_t args[3] = {reinterpret_cast<uint32_t>(path),
                              create ? kModeCreateBinary : kModeReadWriteBinary, uint32_t(strlen(path))};
    return int(call(kSysOpen, args));
}

void an505_host_close(int handle) {
    const uint32_t args[1] = {uint32_t(handle)};
    call(kSysClose, args);
}

bool an505_host_read_at(int handle, uint32_t offset, void* data, size_t size) {
    return transfer_at(kSysRead, handle, offset, data, size);
}

bool an505_host_write_at(int handle, uint32_t offset, const void* data, size_t size) {
    return transfer_at(kSysWrite, handle, offset, const_cast<void*>(data), size);
}

// A negative handle leaves *length untouched, while a failed host call stores 0xFFFFFFFF there.
bool an505_host_length(int handle, uint32_t* length) {
    if (handle < 0) return false;
    const uint32_t args[1] = {uint32_t(handle)};
    *length = call(kSysFlen, args);
    return *length != 0xFFFFFFFFu;
}

uint32_t an505_host_time(void) {
    return call(kSysTime, nullptr);
}

void an505_host_exit(uint32_t status) {
    const uint32_t args[2] = {kApplicationExit, status};
    call(kSysExitExtended, args);
    // Keeps the function from returning should the host let the program continue.
    for (;;) asm volatile("wfi");
}

// Returns the word after the first match, whatever it looks like. The loop stops before the last
// word, so an option at the very end has no value and gives nullptr.
const char* an505_option(const char* name) {
    read_cmdline();
    for (size_t i = 0; i + 1 < word_count; i++) {
        if (strcmp(words[i], name) == 0) return words[i + 1];
    }
    return nullptr;
}

bool an505_flag(const char* name) {
    read_cmdline();
    for (size_t i = 0; i < word_count; i++) {
        if (strcmp(words[i], name) == 0) return true;
    }
    return false;
}
