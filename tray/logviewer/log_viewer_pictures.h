// The log viewer's pictures, drawn by the build: the rows' icons and the toolbar buttons' pictures,
// as resources of the module that links the viewer.
#pragma once

#include "platform/ui/resources/resources.h"

// Registers the pictures under the module holding them on the first call (the viewer calls it
// with its other resources) and answers their table.
const win::resource_table& LogViewerPictures();
