# Room in the stand-in game's image for the routines other plug-ins hook: uninitialised, so it costs the
# program file nothing, and laid out at start-up (sandbox/host/ExtraBlocks.cpp), then made read-only code like
# the rest of the game's.
    .section .extra,"bxw"
    .balign 4096
    .globl sandbox_extra_code
    .globl sandbox_extra_code_end
sandbox_extra_code:
    .space 1048576
sandbox_extra_code_end:
