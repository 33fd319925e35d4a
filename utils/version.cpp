// Version of the utility library, shown in logs and reports.
#include "utils/version.h"

namespace utils {
const char* library_version() { return "0.1.0"; }
}  // namespace utils
