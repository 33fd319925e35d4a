// Out-of-line destructors of the model's interfaces, so each has one type identity in the library.
#include "client/vfs/model.h"

namespace vfs {

item::~item() = default;
directory::~directory() = default;
file::~file() = default;
login_callback::~login_callback() = default;
client::~client() = default;
callback_file::~callback_file() = default;

}  // namespace vfs
