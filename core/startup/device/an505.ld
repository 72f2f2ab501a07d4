/* Memory of QEMU's mps2-an505 in the secure aliases: the image, its static data and the main
 * stack in SSRAM1 (the updater runs from SRAM); SSRAM2 and SSRAM3 hold the 2 MiB system heap. */
MEMORY
{
    SSRAM1 (rwx) : ORIGIN = 0x10000000, LENGTH = 4M
    SSRAM23 (rw) : ORIGIN = 0x38000000, LENGTH = 4M
}

ENTRY(Reset_Handler)

__main_stack_size = 0x2000;

SECTIONS
{
    .isr_vector : ALIGN(512) { KEEP(*(.isr_vector)) } > SSRAM1

    .text : {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > SSRAM1

    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > SSRAM1

    .data : ALIGN(8) {
        __data_load = LOADADDR(.data);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(8);
        __data_end = .;
    } > SSRAM1

    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > SSRAM1

    .stack (NOLOAD) : ALIGN(8) {
        __main_stack_limit = .;
        . += __main_stack_size;
        __main_stack_top = .;
    } > SSRAM1

    .heap (NOLOAD) : ALIGN(8) {
        __system_heap_start = .;
        . += 2M;
        __system_heap_end = .;
    } > SSRAM23
}
