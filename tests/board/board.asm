; BOARD.COM: a stand-in for the board's upload processor, appending records
; to the duplication database the way it does for each upload, or changing
; the process data file the way it does, to run in DOSBox beside QAT.
;
;   BOARD <variant> <records> <run> <file>
;
;   variant  A  open, write 5 records, close; again every 100 ms
;            B  keep the file open, 5 records every second
;            C  keep the file open, 5 records every 100 ms
;            D  keep the file open, 1 record every 2 ms
;            E  open, write 1 record, close; again every 10 ms
;            F  keep the file open, seek to its end before each record,
;               5 records every 100 ms
;            G  sessions: open, write 5 records 100 ms apart, close; again
;               after 100 ms
;            H  process data: open, make 1 change, close; again every 10 ms
;            I  process data: keep the file open, seek before each change,
;               5 changes every 100 ms
;            J  process data, sessions: open, make 5 changes 100 ms apart,
;               close; again after 100 ms
;            K  process data: keep the file open from one seek at the start,
;               each change made at the position it holds, 5 changes every
;               100 ms
;   records  how many records to write in all (1 to 65535)
;   run      a number from 0 to 255 that every record of this run carries
;
; The database is opened read/write, deny all (int 21h AX=3D12h), and every
; open is followed by a seek to the end (AX=4202h), as is every record of F;
; each record is one 10-byte write (AH=40h). Record n (from 0) of run r reads, as the
; duplication database lays it out:
;   crc  = B000h + r : n   (high word : low word)
;   size = 4200h + r : n
;   date = 58C0h           (June 2024, day 0: not a deleted record)
; so a record that is whole can be told from one cut or shifted.
;
; A change of H to K appends one 20-byte process data record, as for an
; upload, in one write, after a seek to the end (H, I, J) or where the last
; change left the file's position (K): record n of run r names the file
; Brrnnnn.ZIP (r and n in upper-case hex), old extension ZIP, upload
; directory 2, no flags. From the sixth change on it then sets flag bit 0 of
; the record 5 before it (record n - 5: the board's records are the file's
; last ones, in order), the way the processor sets flags: a seek, a 1-byte
; read, the bit ORed in, a seek back, a 1-byte write. H, I and J find that
; record 120 bytes from the file's end; K 120 bytes back from where its
; record went, and K then seeks forward to the end of its record again, so
; that it never asks where the file ends after its first seek.
;
; Waits use the BIOS wait (int 15h AH=86h, microseconds), which DOSBox times
; on its emulated clock; where it is refused the program waits for the next
; BIOS clock tick (55 ms) instead.
;
; In the current directory the program creates BOARD.GO once its loop
; starts (after the first open for B, C, D, F, I and K) and BOARD.END when it has
; ended, holding "OK", "OPEN" (the database could not be opened for 10
; seconds), "WRITE" (a write fell short) or "USAGE" (a bad command line, also
; shown with errorlevel 1), each followed by CR LF. It always ends by itself.

        org     100h

start:
        mov     si, 81h
        call    skip_spaces
        lodsb
        or      al, 20h                 ; lower case
        sub     al, 'a'
        cmp     al, 10
        ja      usage
        cmp     al, 7
        setae   [process_data]
        xor     ah, ah
        mov     bx, ax
        shl     bx, 3                   ; 8 bytes a variant
        add     bx, variants
        mov     [variant], bx
        call    skip_spaces
        call    read_number
        jc      usage
        or      ax, ax
        jz      usage
        mov     [total], ax
        call    skip_spaces
        call    read_number
        jc      usage
        cmp     ax, 255
        ja      usage
        push    ax
        mov     di, pdt_run
        mov     cx, 2
        call    hex_digits
        pop     ax
        or      ax, 0B000h
        mov     [record_crc_high], ax
        and     ax, 00FFh
        or      ax, 4200h
        mov     [record_size_high], ax
        call    skip_spaces
        mov     di, path
copy_path:
        lodsb
        cmp     al, ' '
        jbe     path_done
        stosb
        cmp     di, path + 79
        jb      copy_path
path_done:
        cmp     di, path
        je      usage
        mov     byte [di], 0

        mov     bx, [variant]
        cmp     byte [bx], 0            ; keep the file open?
        je      loop_started
        call    open_database
        jc      finish
loop_started:
        mov     dx, go_flag
        mov     si, 0
        call    create_flag

next_batch:
        mov     bx, [variant]
        cmp     byte [bx], 0
        jne     write_batch
        call    open_database
        jc      finish
write_batch:
        mov     bx, [variant]
        mov     cl, [bx + 1]            ; records in a batch
        xor     ch, ch
batch_record:
        push    cx
        call    write_record
        pop     cx
        jc      finish
        mov     ax, [written]
        cmp     ax, [total]
        jae     all_written
        call    pause_in_batch
        loop    batch_record
        mov     bx, [variant]
        cmp     byte [bx], 0
        jne     batch_written
        call    close_database
batch_written:
        mov     bx, [variant]
        mov     cx, [bx + 2]
        mov     dx, [bx + 4]
        call    wait_microseconds
        jmp     next_batch

all_written:
        mov     word [status], ok_text
finish:
        call    close_database
        mov     dx, end_flag
        mov     si, [status]
        call    create_flag
        mov     ax, 4C00h
        int     21h

usage:
        mov     dx, usage_text
        mov     ah, 09h
        int     21h
        mov     dx, end_flag
        mov     si, usage_flag_text
        call    create_flag
        mov     ax, 4C01h
        int     21h

; Opens the database read/write, deny all, and seeks to its end. Retries for
; about 10 seconds while the open is refused. CF set when it gave up.
open_database:
        mov     word [tries], 200
.again:
        mov     ax, 3D12h
        mov     dx, path
        int     21h
        jnc     .opened
        xor     cx, cx
        mov     dx, 50000
        call    wait_microseconds
        dec     word [tries]
        jnz     .again
        mov     word [status], open_text
        stc
        ret
.opened:
        mov     [handle], ax
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        clc
        ret

close_database:
        mov     bx, [handle]
        or      bx, bx
        jz      .closed
        mov     ah, 3Eh
        int     21h
        mov     word [handle], 0
.closed:
        ret

; Writes the next record in one 10-byte write, after a seek to the end for
; the variants that seek each time. CF set when it fell short.
write_record:
        cmp     byte [process_data], 0
        jne     write_change
        mov     bx, [variant]
        cmp     byte [bx + 6], 0
        je      .write
        call    seek_to_end
.write:
        mov     ax, [written]
        mov     [record_crc_low], ax
        mov     [record_size_low], ax
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, 10
        mov     dx, record
        int     21h
        jc      write_short
        cmp     ax, 10
        jne     write_short
record_written:
        inc     word [written]
        clc
        ret
write_short:
        mov     word [status], write_text
        stc
        ret

seek_to_end:
        mov     ax, 4202h
        mov     bx, [handle]
        xor     cx, cx
        xor     dx, dx
        int     21h
        ret

; Makes the next change of the process data file: appends its record and
; sets the flag of the record 5 before it. CF set when a write fell short.
write_change:
        mov     ax, [written]
        mov     di, pdt_number
        mov     cx, 4
        call    hex_digits
        mov     bx, [variant]
        cmp     byte [bx + 6], 0
        je      .append
        call    seek_to_end
.append:
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, 20
        mov     dx, pdt_record
        int     21h
        jc      write_short
        cmp     ax, 20
        jne     write_short
        cmp     word [written], 5
        jb      .done
        mov     ax, 4202h               ; to byte 19 of record n - 5: from the end
        mov     bx, [variant]
        cmp     byte [bx + 6], 0
        jne     .to_flag
        mov     al, 01h                 ; or from the record just written
.to_flag:
        mov     bx, [handle]
        mov     cx, 0FFFFh
        mov     dx, -(6 * 20) + 19
        int     21h
        mov     ah, 3Fh
        call    flag_byte_io
        jc      write_short
        or      byte [flag_byte], 1
        mov     ax, 4201h               ; back over the byte read
        mov     bx, [handle]
        mov     cx, 0FFFFh
        mov     dx, 0FFFFh
        int     21h
        mov     ah, 40h
        call    flag_byte_io
        jc      write_short
        mov     bx, [variant]
        cmp     byte [bx + 6], 0
        jne     .done
        mov     ax, 4201h               ; to the end of record n, where it was
        mov     bx, [handle]
        xor     cx, cx
        mov     dx, 5 * 20
        int     21h
.done:
        jmp     record_written

; Reads (AH=3Fh) or writes (AH=40h) flag_byte at the file's position. CF
; set when it fell short.
flag_byte_io:
        mov     bx, [handle]
        mov     cx, 1
        mov     dx, flag_byte
        int     21h
        jc      .done
        cmp     ax, 1
        je      .done                   ; CF clear
        stc
.done:
        ret

; Writes the low CX hex digits of AX, upper case, at DI.
hex_digits:
        add     di, cx
.digit:
        dec     di
        mov     bx, ax
        and     bx, 0Fh
        mov     bl, [hex + bx]
        mov     [di], bl
        shr     ax, 4
        loop    .digit
        ret

; Waits between two records of a batch, for the variants that pause there;
; keeps CX.
pause_in_batch:
        mov     bx, [variant]
        cmp     byte [bx + 7], 0
        je      .done
        cmp     cx, 1                   ; the last of the batch: the batch's wait follows
        je      .done
        push    cx
        mov     cx, [bx + 2]
        mov     dx, [bx + 4]
        call    wait_microseconds
        pop     cx
.done:
        ret

; Waits CX:DX microseconds.
wait_microseconds:
        mov     ah, 86h
        int     15h
        jnc     .done
        xor     ah, ah                  ; refused: wait for the next tick
        int     1Ah
        mov     bx, dx
.tick:
        xor     ah, ah
        int     1Ah
        cmp     dx, bx
        je      .tick
.done:
        ret

; Creates the flag file named at DX holding the $-free, NUL-ended text at SI
; (none when SI is 0).
create_flag:
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      .done
        mov     bx, ax
        or      si, si
        jz      .close
        mov     dx, si
        xor     cx, cx
.length:
        cmp     byte [si], 0
        je      .write
        inc     si
        inc     cx
        jmp     .length
.write:
        mov     ah, 40h
        int     21h
.close:
        mov     ah, 3Eh
        int     21h
.done:
        ret

skip_spaces:
        cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     skip_spaces
.done:
        ret

; Reads a decimal number at SI into AX. CF set when there is no digit or it
; exceeds 65535.
read_number:
        xor     ax, ax
        xor     cx, cx                  ; digits read
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .end
        mov     dx, 10
        mul     dx
        jc      .bad
        xor     bh, bh
        add     ax, bx
        jc      .bad
        inc     si
        inc     cx
        jmp     .digit
.end:
        or      cx, cx
        jz      .bad
        clc
        ret
.bad:
        stc
        ret

; Per variant: keep open (1 byte), records a batch (1), wait in microseconds
; as CX (2) and DX (2), seek before each record (1), the wait between the
; records of a batch too (1).
variants:
        db      0, 5
        dw      1, 86A0h
        db      0, 0                    ; A: 100,000
        db      1, 5
        dw      0Fh, 4240h
        db      0, 0                    ; B: 1,000,000
        db      1, 5
        dw      1, 86A0h
        db      0, 0                    ; C: 100,000
        db      1, 1
        dw      0, 2000
        db      0, 0                    ; D: 2,000
        db      0, 1
        dw      0, 10000
        db      0, 0                    ; E: 10,000
        db      1, 5
        dw      1, 86A0h
        db      1, 0                    ; F: 100,000, seeking each time
        db      0, 5
        dw      1, 86A0h
        db      0, 1                    ; G: 100,000, after each record too
        db      0, 1
        dw      0, 10000
        db      1, 0                    ; H: 10,000
        db      1, 5
        dw      1, 86A0h
        db      1, 0                    ; I: 100,000
        db      0, 5
        dw      1, 86A0h
        db      1, 1                    ; J: 100,000, after each change too
        db      1, 5
        dw      1, 86A0h
        db      0, 0                    ; K: 100,000, never seeking to the end

record:
record_crc_low   dw 0
record_crc_high  dw 0
record_size_low  dw 0
record_size_high dw 0
record_date      dw 58C0h

pdt_record:
                 db "B"
pdt_run          db "00"
pdt_number       db "0000.ZIP", 0, 0
                 db "ZIP", 0
                 dw 2
                 db 0
flag_byte        db 0
hex              db "0123456789ABCDEF"
process_data     db 0

variant  dw 0
total    dw 0
written  dw 0
handle   dw 0
tries    dw 0
status   dw 0

go_flag    db "BOARD.GO", 0
end_flag   db "BOARD.END", 0
ok_text    db "OK", 13, 10, 0
open_text  db "OPEN", 13, 10, 0
write_text db "WRITE", 13, 10, 0
usage_flag_text db "USAGE", 13, 10, 0
usage_text db "usage: BOARD A|B|C|D|E|F|G|H|I|J|K records run file", 13, 10, "$"

path     times 80 db 0
