// rand_s over getrandom.
#include "platform/core/random.h"

#include <cerrno>
#include <sys/random.h>

// Collects the bytes of one unsigned int from getrandom, looping over short reads; a failure
// stores 0 and returns errno.
errno_t rand_s(unsigned int* randomValue) {
  if (randomValue == nullptr) return EINVAL;
  unsigned int value = 0;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered bytes, so ask again.
      if (errno == EINTR) continue;
      *randomValue = 0;
      return errno;
    }
    got += static_cast<std::size_t>(n);
  }
  *randomValue = value;
  return 0;
}
