// What the application object asks of the module's minifilter client: the hint that Save As wrote a file.
#pragma once

#include "platform/com/unknown.h"

// The minifilter client implements this; the module holds the client behind it.
class ITrayMinifilterClient {
 public:
  virtual ~ITrayMinifilterClient() = default;
  virtual HRESULT SetFileAddedInSaveAs(LPCWSTR pszFilePath) = 0;
};
