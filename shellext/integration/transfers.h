// The copy engine's transfer objects of a cloud folder: the source (content of files through their
// resources, renames, removal into the Trash after a copy) and the destination (new folders only).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/shell/transfer.h"
#include "shellext/namespace/item_model.h"
#include "shellext/namespace/parsed_id_list.h"

// The advise sinks of a transfer object: slots without references, never called.
class CTransferAdviseSinks {
 public:
  HRESULT Advise(ITransferAdviseSink* sink, DWORD* cookie);
  HRESULT Unadvise(DWORD cookie);

 private:
  std::vector<ITransferAdviseSink*> slots;
};

// The folder a transfer object works in: its shell folder and its item model object.
class CTransferFolder {
 public:
  ~CTransferFolder();
  void SetFolder(IShellFolder* shellFolder, INSEDirectory* folder);

 protected:
  // The item the shell item stands for, in this folder.
  HRESULT FindItem(IShellItem* shellItem, INSEItem** item, BOOL* isFolder);
  IShellFolder* shellFolder = nullptr;
  INSEDirectory* folder = nullptr;
};

class CTransferSourceImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public ITransferSource,
                            public CTransferFolder {
 public:
  BEGIN_COM_MAP(CTransferSourceImpl)
  COM_INTERFACE_ENTRY(ITransferSource)
  END_COM_MAP()

  virtual ~CTransferSourceImpl();
  // A new source over the folder, answering riid; E_INVALIDARG without either folder.
  static HRESULT Create(IShellFolder* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv);

  STDMETHOD(Advise)(ITransferAdviseSink* sink, DWORD* cookie) override { return sinks.Advise(sink, cookie); }
  STDMETHOD(Unadvise)(DWORD cookie) override { return sinks.Unadvise(cookie); }
  STDMETHOD(SetProperties)(IPropertyChangeArray*) override { return S_OK; }
  STDMETHOD(OpenItem)(IShellItem* item, TRANSFER_SOURCE_FLAGS flags, REFIID riid, void** ppv) override;
  STDMETHOD(MoveItem)(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem**) override;
  STDMETHOD(RecycleItem)(IShellItem*, IShellItem*, TRANSFER_SOURCE_FLAGS, IShellItem**) override { return E_NOTIMPL; }
  STDMETHOD(RemoveItem)(IShellItem* item, TRANSFER_SOURCE_FLAGS flags) override;
  STDMETHOD(RenameItem)(IShellItem* item, LPCWSTR newName, TRANSFER_SOURCE_FLAGS flags, IShellItem** newItem) override;
  STDMETHOD(LinkItem)(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem**) override {
    return E_NOTIMPL;
  }
  STDMETHOD(ApplyPropertiesToItem)(IShellItem*, IShellItem**) override { return E_NOTIMPL; }
  STDMETHOD(GetDefaultDestinationName)(IShellItem* item, IShellItem* destinationParent, LPWSTR* name) override;
  STDMETHOD(EnterFolder)(IShellItem*) override { return S_OK; }
  STDMETHOD(LeaveFolder)(IShellItem* item) override;

 private:
  // The delete operation into the Trash of one item of this folder, without questions; its
  // result, and the announcement of `event` after a success.
  HRESULT TrashItem(INSEItem* item, LONG event);

  CTransferAdviseSinks sinks;
  std::map<std::wstring, INSEDirectory*> foldersToRemove;
};

class CTransferDestinationImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                 public ITransferDestination,
                                 public CTransferFolder {
 public:
  BEGIN_COM_MAP(CTransferDestinationImpl)
  COM_INTERFACE_ENTRY(ITransferDestination)
  END_COM_MAP()

  // A new destination over the folder, answering riid; E_INVALIDARG without either folder.
  static HRESULT Create(IShellFolder* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv);

  STDMETHOD(Advise)(ITransferAdviseSink* sink, DWORD* cookie) override { return sinks.Advise(sink, cookie); }
  STDMETHOD(Unadvise)(DWORD cookie) override { return sinks.Unadvise(cookie); }
  STDMETHOD(CreateItem)(LPCWSTR name, DWORD attributes, ULONGLONG size, TRANSFER_SOURCE_FLAGS flags, REFIID riidItem,
                        void** ppvItem, REFIID riidResources, void** ppvResources) override;

 private:
  CTransferAdviseSinks sinks;
};

// One child of a cloud folder as the copy engine and the preview pane relate to it.
class CTransferMediumItemImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                public ITransferMediumItem,
                                public IPreviewItem {
 public:
  BEGIN_COM_MAP(CTransferMediumItemImpl)
  COM_INTERFACE_ENTRY(ITransferMediumItem)
  COM_INTERFACE_ENTRY(IPreviewItem)
  COM_INTERFACE_ENTRY2(IRelatedItem, ITransferMediumItem)
  END_COM_MAP()

  virtual ~CTransferMediumItemImpl();
  // A new object for the folder's child, answering riid.
  static HRESULT Create(IShellFolder2* folder, LPCITEMIDLIST child, REFIID riid, void** ppv);

  STDMETHOD(GetItemIDList)(PIDLIST_ABSOLUTE* pidl) override;
  STDMETHOD(GetItem)(IShellItem** item) override;

 private:
  IShellFolder2* folder = nullptr;
  ParsedIDList child;
};
