// The content of a cloud file as an IStream (CStreamImpl) and one item's resources for the copy
// engine (CShellItemResourcesImpl with its resource enumerator).
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlcom.h"
#include "platform/com/stream.h"
#include "platform/shell/transfer.h"
#include "shellext/integration/vfs_algorithm_controller.h"
#include "shellext/namespace/item_model.h"

namespace vfs {
class file;
}

// The extension's own side of its streams: failures kept as texts instead of boxes.
struct IStreamImpl : IUnknown {
  STDMETHOD(SuppressErrorMessages)() PURE;
  STDMETHOD(GetLastErrorText)(LPWSTR message, LPWSTR details, int messageChars, int detailsChars) PURE;
};
QM_DECLARE_IID(IStreamImpl, "B1DCC031-FAFE-45C0-899E-F6935B586894");
inline constexpr const IID& IID_IStreamImpl = win::iid_of<IStreamImpl>();

// The strings of the streams' failures.
namespace stream_strings {
constexpr UINT caption = 1675;
constexpr UINT open_long = 1676, read_long = 1677, write_long = 1678, stat_long = 1679, close_long = 1680;
constexpr UINT open_short = 1681, read_short = 1682, write_short = 1683, seek_short = 1684, close_short = 1685;
}  // namespace stream_strings

class CStreamImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IStreamImpl, public IStream {
 public:
  BEGIN_COM_MAP(CStreamImpl)
  COM_INTERFACE_ENTRY(IStreamImpl)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()

  CStreamImpl() = default;
  virtual ~CStreamImpl();

  void SetFile(boost::shared_ptr<vfs::file> file) { this->file = std::move(file); }
  // A new stream over the file, answering riid.
  static HRESULT Create(const boost::shared_ptr<vfs::file>& file, REFIID riid, void** ppv);

  // IStreamImpl
  STDMETHOD(SuppressErrorMessages)() override;
  STDMETHOD(GetLastErrorText)(LPWSTR message, LPWSTR details, int messageChars, int detailsChars) override;

  // ISequentialStream
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  // IStream
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  STDMETHOD(SetSize)(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  STDMETHOD(Commit)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Revert)() override { return E_NOTIMPL; }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Stat)(STATSTG* statstg, DWORD flags) override;
  STDMETHOD(Clone)(IStream**) override { return E_NOTIMPL; }

 private:
  // How a failure that is not retried automatically is put: a box (long text) or stored (short).
  enum class report { ask, store };
  // Runs the client call with the retries and reports of the streams; S_OK when it went through.
  template <class Call>
  HRESULT Run(UINT longText, UINT shortText, report how, Call call);
  // Opens the file in the wanted mode (1 reading, 6 writing) unless it already is.
  HRESULT EnsureOpen(int mode);
  std::wstring ItemName();

  boost::shared_ptr<vfs::file> file;
  BOOL showMessages = TRUE;
  std::wstring lastMessage;
  std::wstring lastDetails;
  CTransientRetryWindows retryWindows;
};

class CShellItemResourcesImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IShellItemResources {
 public:
  BEGIN_COM_MAP(CShellItemResourcesImpl)
  COM_INTERFACE_ENTRY(IShellItemResources)
  END_COM_MAP()

  virtual ~CShellItemResourcesImpl();
  void SetItem(INSEItem* item);
  // New resources of the item, answering riid.
  static HRESULT Create(INSEItem* item, REFIID riid, void** ppv);

  STDMETHOD(GetAttributes)(DWORD* attributes) override;
  STDMETHOD(GetSize)(ULONGLONG* size) override;
  STDMETHOD(GetTimes)(FILETIME* creation, FILETIME* write, FILETIME* access) override;
  STDMETHOD(SetTimes)(const FILETIME*, const FILETIME*, const FILETIME*) override { return E_NOTIMPL; }
  STDMETHOD(GetResourceDescription)(const SHELL_ITEM_RESOURCE* resource, LPWSTR* description) override;
  STDMETHOD(EnumResources)(IEnumResources** enumerator) override;
  STDMETHOD(SupportsResource)(const SHELL_ITEM_RESOURCE* resource) override;
  STDMETHOD(OpenResource)(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) override;
  STDMETHOD(CreateResource)(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) override;
  STDMETHOD(MarkForDelete)() override { return E_NOTIMPL; }

 private:
  INSEItem* item = nullptr;
};

// The resources one item has: a copy of each record, handed out in order.
class CEnumResourcesImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IEnumResources {
 public:
  BEGIN_COM_MAP(CEnumResourcesImpl)
  COM_INTERFACE_ENTRY(IEnumResources)
  END_COM_MAP()

  void SetResource(const SHELL_ITEM_RESOURCE& resource) { this->resource = resource; }

  STDMETHOD(Next)(ULONG celt, SHELL_ITEM_RESOURCE* psir, ULONG* pceltFetched) override;
  STDMETHOD(Skip)(ULONG celt) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumResources** ppenumr) override;

 private:
  SHELL_ITEM_RESOURCE resource{};
  ULONG position = 0;
};
