/* The skin archive built from skin/, embedded as resource ZIPRES 132. */
    .section .rodata.skin, "a"
    .balign 16
    .global varnel_skin_zip_start
    .global varnel_skin_zip_end
varnel_skin_zip_start:
    .incbin SKIN_ZIP_PATH
varnel_skin_zip_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
