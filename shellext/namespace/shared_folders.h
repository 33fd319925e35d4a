// The users an own folder is shared with, as the property sheet lists, adds and removes them.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "platform/atl/atlcom.h"
#include "shellext/namespace/item_model.h"

// One user the folder is shared with.
class CNSEShareWithImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEShareWith {
 public:
  BEGIN_COM_MAP(CNSEShareWithImpl)
  COM_INTERFACE_ENTRY(INSEShareWith)
  END_COM_MAP()

  virtual ~CNSEShareWithImpl() = default;
  void Initialize(const boost::shared_ptr<vfs::directory>& folder,
                  const boost::shared_ptr<vfs::directory::sharewith_item>& entry);
  const boost::shared_ptr<vfs::directory::sharewith_item>& GetEntry() const { return entry_; }

  STDMETHOD(GetUserName)(LPWSTR* name) override;
  STDMETHOD(GetShareMode)(int* mode) override;
  STDMETHOD(SetShareMode)(int mode) override;

 private:
  boost::shared_ptr<vfs::directory> folder_;
  boost::shared_ptr<vfs::directory::sharewith_item> entry_;
};

// The users in the client's order, one reference each.
class CNSEShareWithArrayImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEShareWithArray {
 public:
  BEGIN_COM_MAP(CNSEShareWithArrayImpl)
  COM_INTERFACE_ENTRY(INSEShareWithArray)
  END_COM_MAP()

  ~CNSEShareWithArrayImpl();
  // Lists the folder's users (asking the service first with `refresh`).
  HRESULT Fill(const boost::shared_ptr<vfs::directory>& folder, bool refresh);

  STDMETHOD(GetCount)(UINT* count) override;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override;

 private:
  std::vector<IUnknown*> entries_;
};
