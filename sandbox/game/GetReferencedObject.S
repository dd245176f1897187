# The console's GetReferencedObject, laid out as the console hook expects it. GNU assembler in Intel syntax, with
# COFF and SEH directives: it builds with MinGW's as and with clang (x86_64-w64-windows-gnu), not with MSVC's ml64.
#   offset 333   reached only by a jump, the reference text in RSI, RSP 16-byte aligned;
#   333..379     the game's own lookup, which takes plain hexadecimal form IDs only;
#   380          takes the form from RAX and relies on no volatile register. It checks that RSI, RDI and RBX,
#                which the lookup must preserve, came back unchanged, and counts it when they did not.
    .intel_syntax noprefix
    .text

    .p2align 4
    .globl sandbox_GetReferencedObject
    .def sandbox_GetReferencedObject; .scl 2; .type 32; .endef
    .seh_proc sandbox_GetReferencedObject
sandbox_GetReferencedObject:
    push rsi
    .seh_pushreg rsi
    push rdi
    .seh_pushreg rdi
    push rbx
    .seh_pushreg rbx
    sub rsp, 0x20                  # aligned from here on, and the home area of every callee
    .seh_stackalloc 0x20
    .seh_endprologue
    mov rsi, rcx
    mov rdi, rcx                   # copies to compare with after the lookup
    mov rbx, rcx
    not rbx
    jmp .Llookup

    .org sandbox_GetReferencedObject + 333, 0xCC
.Llookup:
    mov rcx, rsi
    call sandbox_ReadPlainFormID
    test eax, eax
    jz .Lnothing
    mov ecx, eax
    call sandbox_FindFormByFormID
    jmp .Lresume
.Lnothing:
    xor eax, eax
    jmp .Lresume

    .org sandbox_GetReferencedObject + 380, 0xCC
.Lresume:
    cmp rsi, rdi
    jne .Lclobbered
    mov rcx, rbx
    not rcx
    cmp rcx, rsi
    jne .Lclobbered
.Ldone:
    add rsp, 0x20
    pop rbx
    pop rdi
    pop rsi
    ret
# Out of the way, as a compiler would place it: every reference passes here, so its usual path runs straight.
.Lclobbered:
    lock inc qword ptr [rip + sandbox_clobbered_registers]
    jmp .Ldone
    .seh_endproc

# Entries of the host routines. A caller that keeps the stack aligned enters with RSP = 8 modulo 16.
    .macro host_entry name
    .p2align 4
    .globl \name
    .def \name; .scl 2; .type 32; .endef
\name:
    test spl, 8
    jnz 1f
    lock inc qword ptr [rip + sandbox_misaligned_calls]
1:
    jmp \name\()_impl
    .endm

    host_entry sandbox_InternString
    host_entry sandbox_FindFormByEditorID
    host_entry sandbox_ReleaseString
    host_entry sandbox_FindFormByFormID

# Where a test points the address library once every call site should have cached its address: any call
# that arrives here came from a site that went back to the library. Returns null / nothing.
    .p2align 4
    .globl sandbox_StaleRoutine
    .def sandbox_StaleRoutine; .scl 2; .type 32; .endef
sandbox_StaleRoutine:
    lock inc qword ptr [rip + sandbox_stale_calls]
    xor eax, eax
    ret
