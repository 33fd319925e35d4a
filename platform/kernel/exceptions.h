// Structured exceptions as the host delivers them: the records a top-level filter receives, and
// SetUnhandledExceptionFilter served by handlers of the host's fault signals.
#pragma once

#include "platform/core/types.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The registers of the faulting thread that the layer keeps: instruction, stack and frame pointer.
struct CONTEXT {
  DWORD64 Rip;
  DWORD64 Rsp;
  DWORD64 Rbp;
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS*);
using PTOP_LEVEL_EXCEPTION_FILTER = LPTOP_LEVEL_EXCEPTION_FILTER;

// Sets the process's top-level filter and returns the previous one (null: none). The host has
// no structured exceptions: a filter is called from handlers of SIGSEGV, SIGBUS, SIGFPE and
// SIGILL, run on an alternate stack of the thread that set the filter (so that a stack overflow
// of that thread reaches it), on the faulting thread, with a record of the fault: access
// violation (SIGSEGV; information 0 read / 1 write, then the data address), stack overflow (a
// SIGSEGV next to the stack pointer), in-page error (SIGBUS), integer division by zero or
// overflow and the floating-point codes (SIGFPE), illegal instruction (SIGILL); the exception
// address is the faulting instruction. EXCEPTION_CONTINUE_EXECUTION resumes the thread;
// any other answer restores the host's default action and raises the signal again, so the
// process ends by the signal it would have ended by. A fault inside the filter itself takes the
// default action at once. A null filter removes the handlers.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
