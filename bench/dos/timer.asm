; TIMER.COM: runs a program and prints how long it took, in ticks of the
; timer chip (1,193,182 a second), then its exit status:
;
;   TIMER.COM D:\FLOOR.COM 1234 567      prints "98765 0"
;
; The program is named by its full name, extension included; the rest of the
; line is its command tail. Channel 0 counts in mode 2 while it runs (at the
; usual 18.2 interrupts a second, but a count that falls by one each tick, so
; that a latched count and the BIOS's tick count make one clock), and in the
; BIOS's mode 3 again after.
        cpu     386
        org     100h

start:
        mov     sp, stack_top
        mov     ah, 4Ah                 ; keep only the image and its stack: the rest is the program's
        mov     bx, (stack_top - $$ + 100h + 15) / 16
        int     21h

        ; The program's name: the first word of the tail.
        mov     si, 81h
.skip:
        cmp     byte [si], ' '
        jne     .name
        inc     si
        jmp     .skip
.name:
        mov     di, program
.copy:
        mov     al, [si]
        cmp     al, ' '
        jbe     .named
        mov     [di], al
        inc     si
        inc     di
        jmp     .copy
.named:
        mov     byte [di], 0
        ; The rest, as the child's command tail: its length, the bytes, CR.
        mov     di, tail + 1
        xor     cx, cx
.rest:
        mov     al, [si]
        cmp     al, 0Dh
        je      .tailed
        mov     [di], al
        inc     si
        inc     di
        inc     cx
        jmp     .rest
.tailed:
        mov     byte [di], 0Dh
        mov     [tail], cl
        mov     [block + 2], word tail
        mov     [block + 4], cs
        mov     [block + 6], word 5Ch
        mov     [block + 8], cs
        mov     [block + 10], word 6Ch
        mov     [block + 12], cs

        cli
        mov     al, 34h                 ; channel 0, low then high byte, mode 2
        out     43h, al
        xor     al, al
        out     40h, al
        out     40h, al
        sti
        call    now
        mov     [began], eax

        mov     ax, 4B00h
        mov     dx, program
        push    cs
        pop     es
        mov     bx, block
        mov     [saved_sp], sp
        int     21h
        cli
        mov     sp, [saved_sp]          ; DOS 2 kept no registers across EXEC
        push    cs
        pop     ss
        sti
        push    cs
        pop     ds
        push    cs
        pop     es
        jc      .not_run
        call    now
        sub     eax, [began]
        mov     [took], eax
        mov     ah, 4Dh                 ; the child's status
        int     21h
        xor     ah, ah
        mov     [status], ax

        call    bios_mode
        mov     eax, [took]
        call    print_number
        mov     dl, ' '
        call    print_char
        movzx   eax, word [status]
        call    print_number
        mov     dl, 0Dh
        call    print_char
        mov     dl, 0Ah
        call    print_char
        mov     ax, 4C00h
        int     21h
.not_run:
        call    bios_mode
        mov     dx, cannot
        mov     ah, 9
        int     21h
        mov     ax, 4C01h
        int     21h

bios_mode:
        cli
        mov     al, 36h                 ; channel 0, mode 3, as the BIOS sets it
        out     43h, al
        xor     al, al
        out     40h, al
        out     40h, al
        sti
        ret

; now: the time in EAX, in the chip's ticks: the BIOS's count of interrupts
; times 65536, plus how far the latched count has come down since the last.
now:
        push    es
        push    word 40h
        pop     es
.again:
        mov     ebx, [es:6Ch]
        mov     al, 0                   ; latch channel 0
        out     43h, al
        in      al, 40h
        mov     ah, al
        in      al, 40h
        xchg    al, ah
        cmp     ebx, [es:6Ch]           ; an interrupt between: read again
        jne     .again
        neg     ax                      ; 65536 - count: ticks since the interrupt
        movzx   eax, ax
        shl     ebx, 16
        add     eax, ebx
        pop     es
        ret

; print_number: EAX in decimal on standard output.
print_number:
        mov     ecx, 10
        xor     bx, bx
.divide:
        xor     edx, edx
        div     ecx
        push    dx
        inc     bx
        test    eax, eax
        jnz     .divide
.print:
        pop     dx
        add     dl, '0'
        call    print_char
        dec     bx
        jnz     .print
        ret

print_char:
        push    ax
        push    bx
        mov     ah, 2
        int     21h
        pop     bx
        pop     ax
        ret

cannot          db      "TIMER: cannot run the program", 0Dh, 0Ah, "$"

        align   4
began           dd      0
took            dd      0
status          dw      0
saved_sp        dw      0
block           times 14 db 0           ; environment (0: ours), tail, two FCBs
program         times 80 db 0
tail            times 130 db 0
                times 512 db 0
stack_top:
