// Apartments per thread, class factories and in-process activation (CoCreateInstance).
#pragma once

#include "platform/com/unknown.h"

// Apartment models for CoInitializeEx; only the threading bit tells models apart.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Class contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// CoRegisterClassObject flags.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
// Registered but hidden from activation until CoResumeClassObjects.
constexpr DWORD REGCLS_SUSPENDED = 4;

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};
QM_DECLARE_IID(IClassFactory, "00000001-0000-0000-c000-000000000046");
inline constexpr const IID& IID_IClassFactory = win::iid_of<IClassFactory>();

// Per thread: the first call S_OK, each further call with the same model S_FALSE (each success
// needs its CoUninitialize), another model RPC_E_CHANGED_MODE. Apartments are recorded, not
// enforced: interface pointers work on every thread of the process.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// The class's factory: first the classes registered by this process, then the layer's own
// classes, then the in-process server named under the class's InprocServer32 key
// (inproc_servers.h); REGDB_E_CLASSNOTREG for any other class or a context without
// CLSCTX_INPROC_SERVER, 0x8007007E for a server that cannot be loaded.
// CO_E_NOTINITIALIZED on a thread without an apartment, unless some thread of the process is in
// the multithreaded one.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// CoGetClassObject, then IClassFactory::CreateInstance. E_POINTER for a null out pointer, which is
// nulled before anything else can fail.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Registrations of this process: the factory is held until revoked, and found by CoGetClassObject
// for a context it shares (a local-server class also answers this process's own requests), unless
// registered with REGCLS_SUSPENDED and not resumed yet.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// E_INVALIDARG for a cookie that is not (or no longer) registered.
HRESULT CoRevokeClassObject(DWORD dwRegister);
// Makes every registration of the process visible to activation; CoSuspendClassObjects hides them
// all again (requests then find no class: REGDB_E_CLASSNOTREG).
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// The server process's count of reasons to stay alive: each object and lock of an out-of-process
// server holds one. Releasing the last suspends every class object, so no new object starts while
// the server shuts down; the count never goes below 0.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace win::com {

// The calling thread's apartment: 0 when none, else the number of successful initializations.
int apartment_depth();
// The server process count (for tests).
ULONG server_process_count();

namespace detail {

// The visible local-server registration of the class (a new reference) and the thread whose
// single-threaded apartment registered it (0 for the multithreaded one), for calls from other
// processes; REGDB_E_CLASSNOTREG when there is none.
HRESULT local_server_factory(REFCLSID clsid, IUnknown** factory, DWORD* apartment_thread);
// Whether the calling thread is in the multithreaded apartment.
bool in_multithreaded_apartment();

}  // namespace detail

}  // namespace win::com
