; SHOW name: opens the file by name, as a DOS program does, and writes one
; record to standard output: the name, then " opened: " and the file's bytes,
; or " error " and the DOS error number in decimal, then CR LF.
        org     100h

        mov     si, 81h                 ; the command tail
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 9
        je      .skip
        dec     si
        mov     [name], si
.scan:  lodsb                           ; the name ends at a blank or the CR
        cmp     al, ' '
        ja      .scan
        dec     si
        mov     byte [si], 0
        mov     cx, si
        mov     dx, [name]
        sub     cx, dx
        call    put

        mov     ax, 3D00h               ; open for reading
        mov     dx, [name]
        int     21h
        jc      .failed
        mov     [handle], ax
        mov     dx, opened
        mov     cx, opened_size
        call    put
.copy:  mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, buffer_size
        mov     dx, buffer
        int     21h
        jc      .failed
        or      ax, ax
        jz      .done
        mov     cx, ax
        mov     dx, buffer
        call    put
        jmp     .copy
.done:  mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        jmp     .finish

.failed:
        push    ax
        mov     dx, error
        mov     cx, error_size
        call    put
        pop     ax
        mov     di, digits + 5          ; the number, last digit first
        mov     bx, 10
.digit: xor     dx, dx
        div     bx
        add     dl, '0'
        dec     di
        mov     [di], dl
        or      ax, ax
        jnz     .digit
        mov     dx, di
        mov     cx, digits + 5
        sub     cx, di
        call    put

.finish:
        mov     dx, line_end
        mov     cx, 2
        call    put
        mov     ax, 4C00h
        int     21h

; Writes cx bytes from dx to standard output.
put:    mov     ah, 40h
        mov     bx, 1
        int     21h
        ret

opened  db      " opened: "
opened_size equ $ - opened
error   db      " error "
error_size equ $ - error
line_end db     13, 10
name    dw      0
handle  dw      0
digits  times 5 db 0
buffer_size equ 512
buffer:
