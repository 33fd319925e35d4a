// The sync manager panes' pictures, drawn by the build: the progress pane's band and buttons and
// the toolbars' strip, as resources of the module that links the panes.
#pragma once

#include "platform/ui/resources/resources.h"

// Registers the pictures under the module holding them on the first call (the panes call it
// before they load a picture) and answers their table.
const win::resource_table& SyncPanePictures();
