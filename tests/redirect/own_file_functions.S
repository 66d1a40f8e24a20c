/* Two functions of the test program's own, laid out as a game's compiler lays out
   its file functions: int3 filler before each, and a RIP-relative LEA of its name
   string a few bytes into the body. The work is done by C++ bodies. This object is
   linked before the libraries, so its strings are the first copies in .rdata. */
    .intel_syntax noprefix

    .section .rdata,"dr"
openName:
    .asciz "File::CompressedCreate"
statName:
    .asciz "tb::LowLevelFileApi::IsRegularFile"

    .text
    .balign 16, 0xCC
    .fill 16, 1, 0xCC

/* uintptr_t OwnCompressedCreate(const char* path, uintptr_t value, uint32_t flags) */
    .globl OwnCompressedCreate
    .def OwnCompressedCreate; .scl 2; .type 32; .endef
    .seh_proc OwnCompressedCreate
OwnCompressedCreate:
    sub rsp, 40
    .seh_stackalloc 40
    .seh_endprologue
    lea rax, [rip + openName]
    mov [rsp + 32], rax
    call OwnCompressedCreateBody
    add rsp, 40
    ret
    .seh_endproc

    .balign 16, 0xCC
    .fill 16, 1, 0xCC

/* uintptr_t OwnStat(const char* path) */
    .globl OwnStat
    .def OwnStat; .scl 2; .type 32; .endef
    .seh_proc OwnStat
OwnStat:
    sub rsp, 40
    .seh_stackalloc 40
    .seh_endprologue
    lea rax, [rip + statName]
    mov [rsp + 32], rax
    call OwnStatBody
    add rsp, 40
    ret
    .seh_endproc

    .balign 16, 0xCC
