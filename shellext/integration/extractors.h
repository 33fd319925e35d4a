// The icon and thumbnail extractors of cloud items, the wrappers the shell folder hands out for one
// child, and the registered thumbnail provider class.
#pragma once

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "platform/atl/atlcom.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/thumbnails.h"
#include "shellext/integration/child_item_source.h"
#include "shellext/namespace/item_model.h"

// An item's icon: its own location, or the icon of a plain folder or file of its name, with the
// item's badge drawn over it when it has one.
class CExtractIconImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IExtractIconW {
 public:
  BEGIN_COM_MAP(CExtractIconImpl)
  COM_INTERFACE_ENTRY(IExtractIconW)
  END_COM_MAP()

  virtual ~CExtractIconImpl() = default;
  HRESULT Initialize(INSEItem* item);
  void FinalRelease();

  STDMETHOD(GetIconLocation)(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) override;
  STDMETHOD(Extract)(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize) override;

 private:
  INSEItem* item_ = nullptr;
  bool own_location_ = false;
  bool badge_ = false;
  IExtractIconW* delegate_ = nullptr;
};

// A file's thumbnail from the bytes the service keeps for it.
class CExtractImageImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public IExtractImage,
                          public IThumbnailProvider {
 public:
  BEGIN_COM_MAP(CExtractImageImpl)
  COM_INTERFACE_ENTRY(IExtractImage)
  COM_INTERFACE_ENTRY(IThumbnailProvider)
  END_COM_MAP()

  virtual ~CExtractImageImpl() = default;
  void Initialize(UINT_PTR context, const boost::shared_ptr<vfs::item>& item);

  STDMETHOD(GetLocation)(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority, const SIZE* prgSize,
                         DWORD dwRecClrDepth, DWORD* pdwFlags) override;
  STDMETHOD(Extract)(HBITMAP* phBmpThumbnail) override;
  STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;

 private:
  UINT_PTR context_ = 0;
  boost::shared_ptr<vfs::item> item_;
};

class CExtractIconWrapper : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public CChildItemSource,
                            public IExtractIconW {
 public:
  BEGIN_COM_MAP(CExtractIconWrapper)
  COM_INTERFACE_ENTRY(IExtractIconW)
  END_COM_MAP()

  virtual ~CExtractIconWrapper();

  STDMETHOD(GetIconLocation)(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) override;
  STDMETHOD(Extract)(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize) override;

 private:
  HRESULT Target(IExtractIconW** target);
  IExtractIconW* target_ = nullptr;
};

class CExtractImageWrapper : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public CChildItemSource,
                             public IExtractImage,
                             public IThumbnailProvider {
 public:
  BEGIN_COM_MAP(CExtractImageWrapper)
  COM_INTERFACE_ENTRY(IExtractImage)
  COM_INTERFACE_ENTRY(IThumbnailProvider)
  END_COM_MAP()

  virtual ~CExtractImageWrapper();

  STDMETHOD(GetLocation)(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority, const SIZE* prgSize,
                         DWORD dwRecClrDepth, DWORD* pdwFlags) override;
  STDMETHOD(Extract)(HBITMAP* phBmpThumbnail) override;
  STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;

 private:
  HRESULT Target(REFIID riid, void** target);
  IExtractImage* target_ = nullptr;
};

// The registered thumbnail handler of the drive. Cloud files' thumbnails come through the
// extractors above; this class answers E_NOTIMPL and shows nothing.
class CThumbnailProviderImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public IThumbnailProvider,
                               public IInitializeWithItem,
                               public IInitializeWithStream {
 public:
  BEGIN_COM_MAP(CThumbnailProviderImpl)
  COM_INTERFACE_ENTRY(IThumbnailProvider)
  COM_INTERFACE_ENTRY(IInitializeWithItem)
  COM_INTERFACE_ENTRY(IInitializeWithStream)
  END_COM_MAP()

  virtual ~CThumbnailProviderImpl() = default;

  STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;
  STDMETHOD(Initialize)(IShellItem* psi, DWORD grfMode) override;
  STDMETHOD(Initialize)(IStream* pstream, DWORD grfMode) override;
};

// Makes an icon extractor bound to the item, or a thumbnail extractor over its client item, and
// asks it for riid.
HRESULT CreateItemExtractIcon(INSEItem* item, REFIID riid, void** ppv);
HRESULT CreateItemExtractImage(UINT_PTR context, const boost::shared_ptr<vfs::item>& item, REFIID riid, void** ppv);
// Makes a wrapper for the folder's child and asks it for riid.
HRESULT CreateExtractIconWrapper(INSEDirectory* folder, PCUITEMID_CHILD child, REFIID riid, void** ppv);
HRESULT CreateExtractImageWrapper(INSEDirectory* folder, PCUITEMID_CHILD child, REFIID riid, void** ppv);
// The registered class's creator (no aggregation).
HRESULT CreateThumbnailProviderObject(void* outer, REFIID riid, void** ppv);
