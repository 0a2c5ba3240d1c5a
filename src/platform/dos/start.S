// The entry of MERVOLT.EXE, and the handlers DOS and the BIOS call into it.
//
// DOS loads the image at offset 100h of one segment, just after the program
// segment prefix, with CS, DS, ES and SS all that segment. The entry makes sure
// of a 386 and of the whole segment, clears what the image leaves out, gives
// the compiled code its 32-bit stack at the segment's top, runs the static
// objects' constructors and calls main.
// The compiled code is 32-bit instructions in real mode: it calls and returns
// with 32-bit addresses (calll, retl), and so do the routines here it calls.
// It passes its first three arguments in EAX, EDX and ECX (-mregparm=3).

    .code16

// ---- The entry ------------------------------------------------------------------

    .section .text.entry, "ax"
    .globl _start
_start:
    cld

    // An 8086 keeps FLAGS bits 12-15 set, a 286 in real mode keeps 12-14
    // clear; a 386 lets a program change them.
    pushfw
    popw    %cx
    movw    %cx, %ax
    andw    $0x0FFF, %ax
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    andw    $0xF000, %ax
    cmpw    $0xF000, %ax
    je      .Lneed_386
    movw    %cx, %ax
    orw     $0x7000, %ax
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    pushw   %cx
    popfw
    testw   $0x7000, %ax
    jz      .Lneed_386

    // The word at offset 2 of the program segment prefix is the segment just
    // past the memory DOS gave us: the stack needs all 64 KB of ours.
    movw    2, %ax
    movw    %cs, %dx
    subw    %dx, %ax
    cmpw    $0x1000, %ax
    jb      .Lneed_memory

    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorw    %ax, %ax
    rep stosb

    movl    $__stack_top, %esp          // the high half of ESP is whatever DOS left

    movw    $__init_array_start, %si    // the compiled code keeps ESI
1:  cmpw    $__init_array_end, %si
    jae     2f
    calll   *(%si)
    addw    $4, %si
    jmp     1b

2:  calll   dos_split_command_line      // the argument count, in EAX
    movl    $dos_arguments, %edx        // the compiled code takes its first three arguments in EAX, EDX and ECX
    calll   _Z4mainiPPc                 // main(int, char**): freestanding, its name is mangled as any other
    movb    $0x4C, %ah                  // main never returns; should it, its value is the status
    int     $0x21

.Lneed_386:
    movw    $need_386, %dx
    movw    $need_386_end - need_386, %cx
    jmp     .Lrefuse
.Lneed_memory:
    movw    $need_memory, %dx
    movw    $need_memory_end - need_memory, %cx
.Lrefuse:
    movw    $2, %bx                     // standard error: the screen, whatever standard output is
    movb    $0x40, %ah
    int     $0x21
    movw    $0x4C08, %ax                // 8: not enough memory, as DOS has it; a processor too old, likewise
    int     $0x21

// ---- The handlers -----------------------------------------------------------------
// They run on whatever stack was in use, with DS and ES anyone's: they only
// set a byte through CS and return.

    .text

// Int 1Bh: the BIOS saw Ctrl-Break.
on_ctrl_break:
    movb    $1, %cs:dos_break_pressed
    iret

// Int 23h: DOS found a break itself, and has shown "^C". Returning with IRET
// lets DOS go on with the call it was in; the next console write ends the run.
on_dos_break:
    movb    $1, %cs:dos_break_raised
    iret

// Int 24h: a critical error. Its number is in the low byte of DI; the answer
// in AL is 3, fail, so DOS fails the call instead of asking "Abort, Retry, Fail?".
on_critical_error:
    pushw   %ax
    movw    %di, %ax
    movb    %al, %cs:dos_critical_error
    popw    %ax
    movb    $3, %al
    iret

// void dos_take_handlers(): points the three vectors at the handlers above,
// keeping the BIOS's Ctrl-Break vector to give back.
    .globl dos_take_handlers
dos_take_handlers:
    pushl   %ebx
    pushw   %es
    movw    $0x351B, %ax                // get vector 1Bh into ES:BX
    int     $0x21
    movw    %bx, ctrl_break_was
    movw    %es, ctrl_break_was + 2
    popw    %es
    movw    $0x251B, %ax                // set vectors from DS:DX
    movw    $on_ctrl_break, %dx
    int     $0x21
    movw    $0x2523, %ax
    movw    $on_dos_break, %dx
    int     $0x21
    movw    $0x2524, %ax
    movw    $on_critical_error, %dx
    int     $0x21
    popl    %ebx
    retl

// void dos_give_back_ctrl_break(), once taken (its segment is 0 till then):
// DOS restores vectors 23h and 24h from the program segment prefix when the
// program ends, but not 1Bh.
    .globl dos_give_back_ctrl_break
dos_give_back_ctrl_break:
    cmpw    $0, ctrl_break_was + 2
    je      1f
    pushw   %ds
    movw    ctrl_break_was, %dx
    movw    ctrl_break_was + 2, %ax
    movw    %ax, %ds
    movw    $0x251B, %ax
    int     $0x21
    popw    %ds
1:  retl

// ---- Their data -------------------------------------------------------------------

    .data
    .globl dos_break_pressed, dos_break_raised, dos_critical_error
dos_break_pressed:  .byte 0
dos_break_raised:   .byte 0
dos_critical_error: .byte 0xFF
    .balign 2
ctrl_break_was:     .word 0, 0          // offset, segment; segment 0 until taken

    .section .rodata
need_386:       .ascii "mervolt needs a 386 or later.\r\n"
need_386_end:
need_memory:    .ascii "mervolt needs 64 KB of free memory.\r\n"
need_memory_end:
