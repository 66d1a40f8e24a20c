/* The game's two file functions, laid out the way a compiler for the real game
   lays them out: each is preceded by int3 filler, and each refers to its name
   string with a RIP-relative LEA a few bytes into its body. The work is done by
   the C++ bodies in game_files.cpp. */
    .intel_syntax noprefix

    .section .rdata,"dr"
compressedCreateName:
#ifdef QK_SIM_NO_NAMES
    .asciz "Sim::OpenArchivedFile"
#else
    .asciz "File::CompressedCreate"
#endif
statName:
#ifdef QK_SIM_NO_NAMES
    .asciz "Sim::IsPlainFile"
#else
    .asciz "tb::LowLevelFileApi::IsRegularFile"
#endif

    .text
    .balign 16, 0xCC
    .fill 16, 1, 0xCC

/* intptr_t GameCompressedCreate(const char* path, void* value, uint32_t flags) */
    .globl GameCompressedCreate
    .def GameCompressedCreate; .scl 2; .type 32; .endef
    .seh_proc GameCompressedCreate
GameCompressedCreate:
    sub rsp, 40
    .seh_stackalloc 40
    .seh_endprologue
    lea rax, [rip + compressedCreateName]
    mov [rsp + 32], rax
    call GameCompressedCreateBody
    add rsp, 40
    ret
    .seh_endproc

    .balign 16, 0xCC
    .fill 16, 1, 0xCC

/* intptr_t GameStat(const char* path) */
    .globl GameStat
    .def GameStat; .scl 2; .type 32; .endef
    .seh_proc GameStat
GameStat:
    sub rsp, 40
    .seh_stackalloc 40
    .seh_endprologue
    lea rax, [rip + statName]
    mov [rsp + 32], rax
    call GameStatBody
    add rsp, 40
    ret
    .seh_endproc

    .balign 16, 0xCC
