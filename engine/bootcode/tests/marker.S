# A partition boot sector for the boot-code tests: writes a marker line on the second serial port,
# with the boot flag of the table entry that DS:SI points at, and ends the emulator through its
# debug exit port. The first serial port carries the BIOS's own screen output; the second one is
# the marker's alone, so nothing the BIOS prints can come between its characters.

        .intel_syntax noprefix
        .code16
        .set COM2, 0x2F8
        .set EXIT_PORT, 0xF4

        .text
        .globl _start
_start:
        mov     bl, [si]              # the boot flag of the entry handed over
        xor     ax, ax
        mov     ds, ax
        mov     si, offset marker - _start + 0x7C00
        call    print
        mov     al, bl
        shr     al, 4
        call    digit
        mov     al, bl
        and     al, 0x0F
        call    digit
        mov     al, 13
        call    put
        mov     al, 10
        call    put
        mov     dx, EXIT_PORT
        mov     al, 0x10
        out     dx, al
halt:
        hlt
        jmp     halt

print:
        lodsb
        test    al, al
        jz      1f
        call    put
        jmp     print
1:      ret

digit:
        add     al, '0'
        cmp     al, '9'
        jbe     put
        add     al, 'A' - '9' - 1
put:
        mov     ah, al
        mov     dx, COM2 + 5          # line status: wait until the transmitter holds nothing
2:      in      al, dx
        test    al, 0x20
        jz      2b
        mov     al, ah
        mov     dx, COM2
        out     dx, al
        ret

marker: .asciz  "TARVIK-TEST-BOOT-SECTOR flag="

        .org    510
        .byte   0x55, 0xAA
