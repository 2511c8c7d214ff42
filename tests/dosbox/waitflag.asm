; WAITFLAG name: waits until the file's first byte is 'g', looking at it again
; at every timer tick, while the other side of the test works on the drives.
; Ends with errorlevel 0 then, or with errorlevel 1 after about 60 seconds.
        org     100h

        mov     si, 81h                 ; the command tail holds the name
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        dec     si
        mov     [name], si
.scan:  lodsb
        cmp     al, ' '
        ja      .scan
        dec     si
        mov     byte [si], 0
        mov     word [ticks], 1092      ; 18.2 ticks a second

.look:  mov     ax, 3D00h               ; opened afresh each time, so that
        mov     dx, [name]              ; each look reads what is there now
        int     21h
        jc      .wait
        mov     bx, ax
        mov     byte [byte_read], 0
        mov     ah, 3Fh
        mov     cx, 1
        mov     dx, byte_read
        int     21h
        mov     ah, 3Eh
        int     21h
        cmp     byte [byte_read], 'g'
        je      .go
.wait:  sti
        hlt                             ; until the next timer tick
        dec     word [ticks]
        jnz     .look
        mov     ax, 4C01h
        int     21h
.go:    mov     ax, 4C00h
        int     21h

name    dw      0
ticks   dw      0
byte_read db    0
