// The font files, taken in whole by the assembler at build time. The search path for .incbin is the folder
// that scripts/fetch-fonts.sh fills (given with -I by CMakeLists.txt).
    .section .rdata,"dr"

    .p2align 4
    .globl qk_font_inter_medium
qk_font_inter_medium:
    .incbin "Inter-Medium.ttf"
qk_font_inter_medium_end:

    .p2align 4
    .globl qk_font_inter_bold
qk_font_inter_bold:
    .incbin "Inter-Bold.ttf"
qk_font_inter_bold_end:

    .p2align 4
    .globl qk_font_inter_regular
qk_font_inter_regular:
    .incbin "Inter-Regular.ttf"
qk_font_inter_regular_end:

    .p2align 4
    .globl qk_font_icons_solid
qk_font_icons_solid:
    .incbin "fa-solid-900.otf"
qk_font_icons_solid_end:

    .p2align 3
    .globl qk_font_sizes
qk_font_sizes:
    .quad qk_font_inter_medium_end - qk_font_inter_medium
    .quad qk_font_inter_bold_end - qk_font_inter_bold
    .quad qk_font_inter_regular_end - qk_font_inter_regular
    .quad qk_font_icons_solid_end - qk_font_icons_solid
