// The shared library's one source of its own: its code comes whole from the controller's static library.
#include "servicecontroller/servicecontroller.h"
