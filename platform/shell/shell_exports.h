// The shell's functions that code binds by name from "shell32.dll" and "shlwapi.dll".
#pragma once

#include "platform/com/persist_stream.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/data_object.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/perceived_type.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_item.h"
