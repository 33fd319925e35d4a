// IPersistStream: objects that save themselves into and load themselves from a stream.
#pragma once

#include "platform/com/shell_link.h"
#include "platform/com/stream.h"

struct IPersistStream : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* pStm) PURE;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
QM_DECLARE_IID(IPersistStream, "00000109-0000-0000-C000-000000000046");
