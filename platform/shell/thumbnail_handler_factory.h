// The thumbnail handler factory a namespace folder offers: the file manager asks it for the
// thumbnail (or icon) handler of one child before falling back to GetUIObjectOf. Declared once,
// with the other thumbnail interfaces.
#pragma once

#include "platform/shell/bind_context.h"
#include "platform/shell/thumbnails.h"
