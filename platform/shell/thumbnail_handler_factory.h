// The thumbnail handler factory a namespace folder offers: the file manager asks it for the
// thumbnail (or icon) handler of one child before falling back to GetUIObjectOf.
#pragma once

#include "platform/shell/bind_context.h"
#include "platform/shell/id_list.h"

struct IThumbnailHandlerFactory : IUnknown {
  STDMETHOD(GetThumbnailHandler)(PCUITEMID_CHILD pidlChild, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IThumbnailHandlerFactory, "E35B4B2E-00DA-4BC1-9F13-38BC11F5D417");
inline constexpr const IID& IID_IThumbnailHandlerFactory = win::iid_of<IThumbnailHandlerFactory>();
