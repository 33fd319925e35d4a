// The top-level exception filter over the host's fault signals, run on an alternate stack.
#include "platform/kernel/exceptions.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

constexpr int k_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The filter writes files, formats texts and starts a program: it needs far more than the few
// kilobytes a signal stack usually has. Pages are only committed when touched.
constexpr std::size_t k_alternate_stack_size = 8 * 1024 * 1024;
// A fault this close to the stack pointer is the stack running into its guard.
constexpr std::uintptr_t k_stack_overflow_reach = 64 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_installed{false};
// Set while a thread runs the filter: a second fault elsewhere waits for it to finish.
std::atomic<bool> g_busy{false};
thread_local bool t_in_filter = false;
struct sigaction g_previous[4];

void default_action_and_raise(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // The signal is blocked while its handler runs: it stays pending and takes the default action as
  // the handler returns, also when it came from kill rather than from a fault that would recur.
  ::raise(signal);
}

DWORD code_of(int signal, const siginfo_t* info, std::uintptr_t stack_pointer) {
  switch (signal) {
    case SIGSEGV: {
      auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
      std::uintptr_t distance = address > stack_pointer ? address - stack_pointer : stack_pointer - address;
      if (info->si_code > 0 && distance <= k_stack_overflow_reach) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default:
      return EXCEPTION_ACCESS_VIOLATION;
  }
}

void on_fault(int signal, siginfo_t* info, void* raw_context) {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  if (!filter || t_in_filter) {
    default_action_and_raise(signal);
    return;
  }
  // Another thread's fault is being handled: wait for its outcome (usually the process's end).
  bool expected = false;
  while (!g_busy.compare_exchange_weak(expected, true)) {
    expected = false;
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  t_in_filter = true;

  CONTEXT context{};
  auto* uc = static_cast<ucontext_t*>(raw_context);
#if defined(__x86_64__)
  context.Rip = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RIP]);
  context.Rsp = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RSP]);
  context.Rbp = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RBP]);
  bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
  context.Rip = uc->uc_mcontext.pc;
  context.Rsp = uc->uc_mcontext.sp;
  context.Rbp = uc->uc_mcontext.regs[29];
  bool write = false;
#else
  (void)uc;
  bool write = false;
#endif
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code_of(signal, info, static_cast<std::uintptr_t>(context.Rsp));
  record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(context.Rip));
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = write ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  LONG answer = filter(&pointers);

  t_in_filter = false;
  if (answer == EXCEPTION_CONTINUE_EXECUTION) {
    g_busy.store(false);
    return;
  }
  default_action_and_raise(signal);
}

void install_handlers() {
  stack_t stack{};
  static void* memory = MAP_FAILED;
  if (memory == MAP_FAILED)
    memory = ::mmap(nullptr, k_alternate_stack_size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (memory != MAP_FAILED) {
    stack.ss_sp = memory;
    stack.ss_size = k_alternate_stack_size;
    ::sigaltstack(&stack, nullptr);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(k_signals[i], &action, &g_previous[i]);
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < 4; ++i) ::sigaction(k_signals[i], &g_previous[i], nullptr);
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  if (filter && !g_installed.exchange(true)) install_handlers();
  if (!filter && g_installed.exchange(false)) remove_handlers();
  return previous;
}
