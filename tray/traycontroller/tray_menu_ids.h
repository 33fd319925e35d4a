// The tray menu's resource number and command numbers, apart from the controller so that test
// equipment choosing items of a running tray's menu needs nothing else of the tray.
#pragma once

#include "platform/core/types.h"

// The tray menu's resource and commands.
constexpr UINT IDR_TRAY_MENU = 550;
constexpr UINT ID_TRAY_LOGIN = 32771;
constexpr UINT ID_TRAY_LOGOUT = 32772;
constexpr UINT ID_TRAY_ABOUT = 32775;
constexpr UINT ID_TRAY_UPGRADE = 32778;
constexpr UINT ID_TRAY_ACCOUNT = 32779;
constexpr UINT ID_TRAY_STORAGE_LINE = 32793;
constexpr UINT ID_TRAY_TASKS_LINE = 32794;
constexpr UINT ID_TRAY_SYNC_WINDOW = 32795;
constexpr UINT ID_TRAY_LOGOUT_IN_PROGRESS = 32799;
constexpr UINT ID_TRAY_CLOSE = 32811;
constexpr UINT ID_TRAY_SETTINGS = 32815;
