#pragma once

#include <cstdint>

#include "Game.h"

// The game's routines with the plain names the machine code links against. The four host routines enter
// through GetReferencedObject.S, which checks the caller's stack alignment and then jumps to the *_impl
// bodies in HostRoutines.cpp.
extern "C" {
const sandbox::game::Form* sandbox_GetReferencedObject(const char* a_text);

void sandbox_InternString(sandbox::game::HostString* a_out, const char* a_text, std::uint32_t a_flags);
const sandbox::game::Form* sandbox_FindFormByEditorID(const sandbox::game::HostString* a_string);
void sandbox_ReleaseString(sandbox::game::HostString* a_string);
const sandbox::game::Form* sandbox_FindFormByFormID(std::uint32_t a_formID);

void sandbox_InternString_impl(sandbox::game::HostString* a_out, const char* a_text, std::uint32_t a_flags);
const sandbox::game::Form* sandbox_FindFormByEditorID_impl(const sandbox::game::HostString* a_string);
void sandbox_ReleaseString_impl(sandbox::game::HostString* a_string);
const sandbox::game::Form* sandbox_FindFormByFormID_impl(std::uint32_t a_formID);

// The console's own reading behind the cut: a whole text of one to eight hexadecimal digits, else 0.
std::uint32_t sandbox_ReadPlainFormID(const char* a_text);

// Counts its calls and returns null.
void* sandbox_StaleRoutine();

// Counted by the machine code with locked increments.
extern std::uint64_t sandbox_stale_calls;
extern std::uint64_t sandbox_misaligned_calls;
extern std::uint64_t sandbox_clobbered_registers;
}
