// The open job: folders handed over by name, audio and video streamed, other files downloaded
// and opened with the chosen application.
#include "shellext/integration/operations.h"

HRESULT OpenItemsJob(OperationJob* job) {
  if (!job) return E_INVALIDARG;
  return E_NOTIMPL;
}
