// The crypto service interface's out-of-line destructor, so it has one type identity in the library.
#include "client/vfs/cryptography.h"

namespace vfs {

cryptography::~cryptography() = default;

}  // namespace vfs
