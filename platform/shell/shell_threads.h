// Threads a shell extension starts: SHCreateThread, and the host's process object that keeps the
// host alive while such threads run (SHSetInstanceExplorer, SHGetInstanceExplorer).
#pragma once

#include <chrono>

#include "platform/com/unknown.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

using SHCT_FLAGS = DWORD;
// Run the procedure on the calling thread when no thread can be started.
constexpr SHCT_FLAGS CTF_INSIST = 0x00000001;
// The thread holds the host's process object (SHGetInstanceExplorer) while it runs.
constexpr SHCT_FLAGS CTF_PROCESS_REF = 0x00000004;
// The thread runs in a single-threaded apartment.
constexpr SHCT_FLAGS CTF_COINIT_STA = 0x00000008;
constexpr SHCT_FLAGS CTF_COINIT = CTF_COINIT_STA;

// Starts pfnThreadProc(pData) on a new thread. pfnCallback, when given, runs first on that thread
// while the caller waits for it. With CTF_PROCESS_REF and no host process object the call fails.
// FALSE when no thread starts (with CTF_INSIST the procedure then runs on the caller's thread,
// and the answer is TRUE).
BOOL SHCreateThread(LPTHREAD_START_ROUTINE pfnThreadProc, void* pData, SHCT_FLAGS flags,
                    LPTHREAD_START_ROUTINE pfnCallback);
// The host's process object (held by the caller); E_FAIL outside a host, which has set none.
HRESULT SHGetInstanceExplorer(IUnknown** ppunk);
// Makes the object the process object of this host; null takes it away.
void SHSetInstanceExplorer(IUnknown* punk);

namespace win::shell {

// A host's process object: a reference count the host waits on before it ends, so threads
// started with CTF_PROCESS_REF finish first. Made with one reference, the host's.
class process_reference final : public IUnknown {
 public:
  static process_reference* create();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Waits until only the host's own reference is left; false when the time ran out.
  bool wait_for_others(std::chrono::milliseconds timeout);

 private:
  process_reference() = default;
  struct state;
  state* state_ = nullptr;
};

}  // namespace win::shell
