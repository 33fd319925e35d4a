// The cloud provider's item classes, by which the algorithms tell cloud items from others.
#pragma once
// The algorithms decide between server-side and client-side work by dynamic casts to these
// classes, so every cloud directory and file derives from the matching one.

#include "client/cloud/access_items.h"
#include "client/cloud/directory.h"
#include "client/cloud/encrypted_directory.h"
#include "client/cloud/encrypted_file.h"
#include "client/cloud/file.h"
#include "client/cloud/item.h"
#include "client/cloud/shared_items.h"
#include "client/vfs/model.h"
