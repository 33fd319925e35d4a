// The command bar of cloud folders: the provider the shell folder hands the file manager and the
// enumerator it reads the commands from. The commands themselves live in commands.cpp.
#pragma once

#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/shell/explorer_command.h"
#include "shellext/namespace/item_model.h"

class CEnumExplorerCommandImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                 public IEnumExplorerCommand {
 public:
  BEGIN_COM_MAP(CEnumExplorerCommandImpl)
  COM_INTERFACE_ENTRY(IEnumExplorerCommand)
  END_COM_MAP()

  ~CEnumExplorerCommandImpl();

  // Appends the command (a reference is held); a null one is passed over.
  HRESULT Append(IExplorerCommand* command);

  STDMETHOD(Next)(ULONG celt, IExplorerCommand** pUICommand, ULONG* pceltFetched) override;
  STDMETHOD(Skip)(ULONG celt) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumExplorerCommand** ppenum) override;

 private:
  std::vector<IExplorerCommand*> commands_;
  ULONG next_ = 0;
};

class CExplorerCommandProviderImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                     public IExplorerCommandProvider {
 public:
  BEGIN_COM_MAP(CExplorerCommandProviderImpl)
  COM_INTERFACE_ENTRY(IExplorerCommandProvider)
  END_COM_MAP()

  ~CExplorerCommandProviderImpl();

  // The window the file manager asked with, the folder shown and its item (references are held).
  void Initialize(HWND owner, IShellFolder2* shellFolder, INSEDirectory* folder);

  // A fresh list of the folder's commands on every call; the site is not used.
  STDMETHOD(GetCommands)(IUnknown* punkSite, REFIID riid, void** ppv) override;
  STDMETHOD(GetCommand)(REFGUID rguidCommandId, REFIID riid, void** ppv) override;

  // A new provider, asked for riid.
  static HRESULT Create(HWND owner, IShellFolder2* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv);

 private:
  HWND owner_ = nullptr;
  IShellFolder2* shell_folder_ = nullptr;
  INSEDirectory* folder_ = nullptr;
};
