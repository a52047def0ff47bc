# Boot code of a master boot record: finds the active primary partition in the table that follows
# it in sector 0, loads that partition's first sector to 0x7C00 and runs it there, with DL the
# BIOS drive number and DS:SI pointing at the partition's table entry. When no entry is active,
# the sector cannot be read or it lacks its 0x55 0xAA signature, a short message is printed and
# the machine halts.
#
# The BIOS loads sector 0 to 0x7C00; the code first moves itself to 0x0600 so that the partition's
# sector can take its place. At most 440 bytes: the disk signature and the table follow. The code
# reads through the BIOS disk extensions where the BIOS has them (any start sector below 2^32),
# else by the entry's CHS address.

        .intel_syntax noprefix
        .code16

        .set ORIGIN, 0x0600          # where the code runs after moving itself
        .set LOAD, 0x7C00            # where every boot sector is loaded and started
        .set TABLE, ORIGIN + 446     # the four 16-byte partition entries
        .set TRIES, 3                # reads of the partition's sector before giving up

        .text
        .globl _start
_start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD
        mov     di, ORIGIN
        mov     cx, 256
        rep movsw
        .byte   0xEA                  # jmp far 0000:moved
        .word   moved, 0

moved:
        mov     [drive], dl

        # The first entry whose boot flag is 0x80.
        mov     bp, TABLE
        mov     cx, 4
find:
        cmp     byte ptr [bp], 0x80
        je      found
        add     bp, 16
        loop    find
        mov     si, offset no_active
        jmp     fail

found:
        mov     byte ptr [tries], TRIES
read:
        # Disk extensions present (and their packet interface supported)?
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      chs
        cmp     bx, 0xAA55
        jne     chs
        test    cl, 1
        jz      chs
        mov     ax, [bp + 8]          # the entry's 32-bit start sector
        mov     [packet_lba], ax
        mov     ax, [bp + 10]
        mov     [packet_lba + 2], ax
        mov     si, offset packet
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jnc     loaded
        jmp     retry
chs:
        mov     ax, 0x0201            # read one sector
        mov     bx, LOAD
        mov     dh, [bp + 1]          # head
        mov     cx, [bp + 2]          # sector and cylinder bits
        mov     dl, [drive]
        int     0x13
        jnc     loaded
retry:
        dec     byte ptr [tries]
        jz      read_failed
        xor     ah, ah                # reset the drive, then read again
        mov     dl, [drive]
        int     0x13
        jmp     read
read_failed:
        mov     si, offset no_read
        jmp     fail

loaded:
        cmp     word ptr [LOAD + 510], 0xAA55
        je      start_partition
        mov     si, offset no_signature
        jmp     fail
start_partition:
        mov     si, bp
        mov     dl, [drive]
        .byte   0xEA                  # jmp far 0000:7C00
        .word   LOAD, 0

        # Prints the text at SI (ended by a 0 byte) and halts.
fail:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     fail
halt:
        sti
        hlt
        jmp     halt

no_active:    .asciz "No active partition\r\n"
no_read:      .asciz "Error reading the boot sector\r\n"
no_signature: .asciz "Missing boot signature\r\n"

        # The disk address packet of the extended read: one sector to 0000:7C00.
packet:
        .byte   0x10, 0
        .word   1
        .word   LOAD, 0
packet_lba:
        .long   0, 0

drive:  .byte   0
tries:  .byte   0
