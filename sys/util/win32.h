// The one door to the platform: every framework file includes this instead of <windows.h>.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0501
#endif

// winnt.h calls one TOKEN_INFORMATION_CLASS value TokenSource, which would hide the class of
// that name of the state-table runner (usttable.h). Nothing here asks for that token
// information; the value is known as TokenSourceInformation instead.
#define TokenSource TokenSourceInformation
#include <windows.h>
#undef TokenSource

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 4, "the framework's binary layouts are those of 32-bit Windows");

// Calling conventions of interfaces that cross module boundaries. Member functions use thiscall,
// which is this compiler's default for members on i686 and what other Win32 compilers emit.
#define QV_STDCALL __stdcall
#define QV_CDECL __cdecl
#define QV_THISCALL __thiscall

// Keeps a function out of line, e.g. the raise helper, so that raise sites stay small.
#define QV_NOINLINE __attribute__((noinline))
// Puts a small function into its callers on the hot paths where the compiler would not.
#define QV_ALWAYS_INLINE inline __attribute__((always_inline))
#define QV_NORETURN __attribute__((noreturn))
// The address of the current function's stack frame.
#define QV_FRAME_ADDRESS() __builtin_frame_address(0)

// Runs a static initialiser before those of ordinary priority in every translation unit, so that
// the framework's statics exist before any other static object of the module is built.
#define QV_INIT_FIRST __attribute__((init_priority(101)))

// Packing of records whose layout is fixed byte for byte (e.g. DateTime): wrap the definition in
// QV_PACK_BEGIN(1) ... QV_PACK_END.
#define QV_PACK_BEGIN(n) _Pragma("pack(push)") QV_PRAGMA_PACK_N(n)
#define QV_PRAGMA_PACK_N(n) _Pragma(QV_STRINGIFY(pack(n)))
#define QV_PACK_END _Pragma("pack(pop)")
#define QV_STRINGIFY(x) #x

// The top of the current thread's stack: the StackBase field of its thread information block,
// which FS points to on i686.
inline uintptr_t CurrentStackBase() {
  uintptr_t base;
  __asm__("movl %%fs:4, %0" : "=r"(base));
  return base;
}
