// The kinds of the item sheet's property values: what each computes from the selected cloud items
// and, where it can be changed, how it writes the change back; and the four values that need no
// cloud request and answer at once.
#pragma once

#include "shellext/propsheets/async_property_base.h"
#include "shellext/propsheets/folder_size.h"

struct INSEDirectory;

// The kinds that compute on a worker thread. The id's kind is given by Initialize.
#define QM_ASYNC_KIND(name)               \
  class name : public CAsyncPropGeneralBase { \
   public:                                 \
    HRESULT LoadValue() override;          \
  }
#define QM_ASYNC_KIND_SAVED(name)         \
  class name : public CAsyncPropGeneralBase { \
   public:                                 \
    HRESULT LoadValue() override;          \
    HRESULT SaveValue() override;          \
  }

QM_ASYNC_KIND_SAVED(CAsyncPropGeneralName);
QM_ASYNC_KIND(CAsyncPropGeneralLocation);
QM_ASYNC_KIND(CAsyncPropGeneralType);
QM_ASYNC_KIND(CAsyncPropGeneralDateModified);
QM_ASYNC_KIND(CAsyncPropGeneralDateCreated);
QM_ASYNC_KIND(CAsyncPropGeneralDateDel);
QM_ASYNC_KIND(CAsyncPropGeneralLink);
QM_ASYNC_KIND(CAsyncPropGeneralLinksOfDir);
QM_ASYNC_KIND_SAVED(CAsyncPropGeneralPermOfDir);
QM_ASYNC_KIND_SAVED(CAsyncPropGeneralDesc);
QM_ASYNC_KIND_SAVED(CAsyncPropGeneralPrice);
QM_ASYNC_KIND_SAVED(CAsyncPropGeneralPassword);
QM_ASYNC_KIND(CAsyncPropGeneralOriginalLocation);
QM_ASYNC_KIND(CAsyncPropVersions);

#undef QM_ASYNC_KIND
#undef QM_ASYNC_KIND_SAVED

// Whether the account keeps versions. A failure is told in a box once for the value's life (one
// showing of its page); the retries after it fail silently.
class CAsyncPropVersioningEnabled : public CAsyncPropGeneralBase {
 public:
  HRESULT LoadValue() override;

 private:
  std::atomic<bool> failure_shown_{false};
};

class CAsyncPropGeneralPerm : public CAsyncPropGeneralBase {
 public:
  HRESULT LoadValue() override;
  HRESULT SaveValue() override;

 private:
  // Gives the folder and every folder below it the access, once each; `total` grows by the
  // subfolders as they are found.
  HRESULT ApplyToTree(INSEDirectory* folder, int access, unsigned& done, unsigned& total);
};

// The values that need no cloud request: computed on the caller's thread at every GetValue, never
// changed.
class CAsyncPropSynchronousBase : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IAsyncProperty {
 public:
  BEGIN_COM_MAP(CAsyncPropSynchronousBase)
  COM_INTERFACE_ENTRY(IAsyncProperty)
  END_COM_MAP()

  virtual ~CAsyncPropSynchronousBase();
  // The id and what the value is read from: the parent folder for id 14, the selection otherwise.
  void Initialize(int id, IUnknown* source);

  STDMETHOD(SetEventHandler)(IAsyncPropertyEventHandler* handler) override;
  STDMETHOD(GetId)(int* id) override;
  STDMETHOD(SetValue)(const PROPVARIANT* value) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Apply)() override;
  STDMETHOD(Cancel)() override;

 protected:
  int id = 0;
  IUnknown* source = nullptr;
};

#define QM_SYNC_KIND(name)                                      \
  class name : public CAsyncPropSynchronousBase {               \
   public:                                                      \
    STDMETHOD(GetValue)(PROPVARIANT * value) override;          \
  }
QM_SYNC_KIND(CAsyncPropGeneralItemDeleted);
QM_SYNC_KIND(CAsyncPropGeneralOnlyCommonProperties);
QM_SYNC_KIND(CAsyncPropGeneralMultiple);
QM_SYNC_KIND(CAsyncPropGeneralItemsCount);
#undef QM_SYNC_KIND
