// A cloud item as the property system, the association queries and the info tip read it: the
// property store and its factory, the association object and the info-tip object of one child.
#pragma once

#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/shell/associations.h"
#include "platform/shell/property_store.h"
#include "shellext/integration/child_item_source.h"
#include "shellext/namespace/item_model.h"

// Read-only: every value is the item's GetDetailsEx.
class CPropertyStoreImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                           public CChildItemSource,
                           public IPropertyStore {
 public:
  BEGIN_COM_MAP(CPropertyStoreImpl)
  COM_INTERFACE_ENTRY(IPropertyStore)
  END_COM_MAP()

  virtual ~CPropertyStoreImpl();
  // The item already resolved (one reference taken).
  void SetItem(INSEItem* item);
  // A fixed key list; without one the item's own keys are read on first use.
  void SetKeys(const PROPERTYKEY* keys, UINT count);

  STDMETHOD(GetCount)(DWORD* cProps) override;
  STDMETHOD(GetAt)(DWORD iProp, PROPERTYKEY* pkey) override;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) override;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT propvar) override;
  STDMETHOD(Commit)() override;

 private:
  HRESULT Item(INSEItem** item);
  HRESULT FixKeys();

  INSEItem* item_ = nullptr;
  std::vector<PROPERTYKEY> keys_;
  bool keys_fixed_ = false;
};

class CPropertyStoreFactoryImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                  public CChildItemSource,
                                  public IPropertyStoreFactory {
 public:
  BEGIN_COM_MAP(CPropertyStoreFactoryImpl)
  COM_INTERFACE_ENTRY(IPropertyStoreFactory)
  END_COM_MAP()

  virtual ~CPropertyStoreFactoryImpl();

  STDMETHOD(GetPropertyStore)(GETPROPERTYSTOREFLAGS flags, IUnknown* pUnkFactory, REFIID riid, void** ppv) override;
  STDMETHOD(GetPropertyStoreForKeys)
  (const PROPERTYKEY* rgKeys, UINT cKeys, GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) override;

 private:
  INSEItem* item_ = nullptr;
};

// The extension's own texts for the tip and tile lists; the rest from the system's association
// object for "folder" or the file's extension.
class CQueryAssociationsImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public CChildItemSource,
                               public IQueryAssociations {
 public:
  BEGIN_COM_MAP(CQueryAssociationsImpl)
  COM_INTERFACE_ENTRY(IQueryAssociations)
  END_COM_MAP()

  virtual ~CQueryAssociationsImpl();

  STDMETHOD(Init)(ASSOCF flags, LPCWSTR pszAssoc, HKEY hkProgid, HWND hwnd) override;
  STDMETHOD(GetString)(ASSOCF flags, ASSOCSTR str, LPCWSTR pszExtra, LPWSTR pszOut, DWORD* pcchOut) override;
  STDMETHOD(GetKey)(ASSOCF flags, ASSOCKEY key, LPCWSTR pszExtra, HKEY* phkeyOut) override;
  STDMETHOD(GetData)(ASSOCF flags, ASSOCDATA data, LPCWSTR pszExtra, void* pvOut, DWORD* pcbOut) override;
  STDMETHOD(GetEnum)(ASSOCF flags, ASSOCENUM assocenum, LPCWSTR pszExtra, REFIID riid, void** ppvOut) override;

 private:
  HRESULT SystemAssociations();

  bool folder_ = false;
  IQueryAssociations* system_ = nullptr;
};

// "Type: <type>" and, for a file, a second line "Size: <size>".
class CQueryInfoImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                       public CChildItemSource,
                       public IQueryInfo {
 public:
  BEGIN_COM_MAP(CQueryInfoImpl)
  COM_INTERFACE_ENTRY(IQueryInfo)
  END_COM_MAP()

  virtual ~CQueryInfoImpl();

  STDMETHOD(GetInfoTip)(DWORD dwFlags, LPWSTR* ppwszTip) override;
  STDMETHOD(GetInfoFlags)(DWORD* pdwFlags) override;

 private:
  INSEItem* item_ = nullptr;
};
