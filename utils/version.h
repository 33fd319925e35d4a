// Version of the utility library.
#pragma once

namespace utils {
const char* library_version();
}
