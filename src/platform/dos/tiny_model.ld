/* MERVOLT.EXE: a flat image that DOS loads at offset 100h of one 64 KB
   segment, after the program segment prefix. Code and data lie in the file;
   the zeroed data and the stack lie past its end, in the same segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The deepest run, a failure met deep in the scan included, takes 1.6 KB of
   stack; the rest is for the interrupt handlers (the BIOS's, a TSR's) that
   borrow whatever stack is in use. */
STACK_SIZE = 4 * 1024;

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.entry)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* The constructors the entry runs before main. */
    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
        __init_array_end = .;
    }
    __image_end = .;

    /* The user file's chunk is read only before the bulletins are written, and
       the bulletins' buffers and the names of their replacement are used only
       after: the two share their bytes. */
    OVERLAY : NOCROSSREFS {
        .bss.scan { *(.bss.user_file_chunk) }
        .bss.write { *bulletin_writer.cpp.obj(.bss .bss.*) *(.bss.bulletin_writing) }
    }
    __bss_start = ADDR(.bss.scan);
    . = ALIGN(4);
    .bss (NOLOAD) : ALIGN(4) {
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    . = ALIGN(4);
    __stack_bottom = .;
    __stack_top = 0xFFFC;
    ASSERT(__stack_bottom + STACK_SIZE <= __stack_top, "code, data and stack outgrow the 64 KB segment")

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.debug*) }
}
