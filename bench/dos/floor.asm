; FLOOR.COM: the least a run on DOS does, for bench/dos/run.sh to measure
; MERVOLT.EXE against. It reads USERS.DAT 48 KB at a time, adds up the total at
; offset 215 of every record, then writes two files of the sizes it is given
; (ZANDRIK.AN$ and ZANDRIK.AS$), commits and closes each, and renames it over
; ZANDRIK.ANS and ZANDRIK.ASC, as a bulletin is replaced. Each is written in
; one call, of at most 48 KB.
;
;   FLOOR.COM colour-size plain-size
;
; Ends with status 0, or 1 when a call fails. Needs a 386 (32-bit registers).
        cpu     386
        org     100h

ReadSize        equ     48 * 1024
RecordSize      equ     1000
TotalOffset     equ     215

start:
        ; The two sizes from the command tail.
        mov     si, 81h
        call    number
        mov     [size_colour], ax
        call    number
        mov     [size_plain], ax

        mov     ax, 3D00h               ; open USERS.DAT for reading
        mov     dx, users
        int     21h
        jc      failed
        mov     [handle], ax

        ; next: the file offset of the next total; base: that of the buffer's first byte.
        ; The buffer's last 3 bytes are kept before it, for a total that straddles two reads.
        xor     ebp, ebp                ; the sum
        mov     dword [next], TotalOffset
        mov     dword [base], 0
.read:
        mov     eax, [buffer + ReadSize - 4]
        mov     [buffer - 4], eax
        mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, ReadSize
        mov     dx, buffer
        int     21h
        jc      failed
        test    ax, ax
        jz      .done
        movzx   eax, ax
        mov     ebx, [base]
        add     eax, ebx                ; the end of what was read
        mov     ecx, [next]
.total:
        lea     edx, [ecx + 4]
        cmp     edx, eax
        ja      .next_read
        mov     edx, ecx
        sub     edx, ebx
        add     ebp, [buffer + edx]
        add     ecx, RecordSize
        jmp     .total
.next_read:
        mov     [next], ecx
        mov     [base], eax
        jmp     .read
.done:
        mov     [sum], ebp
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h

        mov     dx, temp_colour
        mov     di, name_colour
        mov     cx, [size_colour]
        call    replace
        mov     dx, temp_plain
        mov     di, name_plain
        mov     cx, [size_plain]
        call    replace
        mov     ax, 4C00h
        int     21h
failed:
        mov     ax, 4C01h
        int     21h

; replace: writes CX bytes to the file named at DX, commits and closes it,
; deletes the file named at DI and renames the first to it.
replace:
        mov     [temp_name], dx
        mov     [left], cx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      failed
        mov     bx, ax
        mov     cx, [left]              ; in one call: the bulletins are smaller than the buffer
        mov     ah, 40h
        mov     dx, buffer
        int     21h
        jc      failed
.written:
        mov     ah, 68h                 ; commit
        int     21h
        mov     ah, 3Eh
        int     21h
        jc      failed
        mov     ah, 41h                 ; the old one goes (there may be none)
        mov     dx, di
        int     21h
        push    ds
        pop     es
        mov     ah, 56h
        mov     dx, [temp_name]
        int     21h
        jc      failed
        ret

; number: the decimal number at SI, past any spaces, in AX; SI past it.
number:
        xor     ax, ax
.space:
        cmp     byte [si], ' '
        jne     .digit
        inc     si
        jmp     .space
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .end
        imul    ax, ax, 10
        movzx   bx, bl
        add     ax, bx
        inc     si
        jmp     .digit
.end:
        ret

users           db      "USERS.DAT", 0
temp_colour     db      "ZANDRIK.AN$", 0
name_colour     db      "ZANDRIK.ANS", 0
temp_plain      db      "ZANDRIK.AS$", 0
name_plain      db      "ZANDRIK.ASC", 0

        align   4
handle          dw      0
size_colour     dw      0
size_plain      dw      0
temp_name       dw      0
left            dw      0
next            dd      0
base            dd      0
sum             dd      0
                dd      0               ; the 3 bytes before the buffer
buffer:                                 ; ReadSize bytes, past the image's end
