// The texts of the sync manager callback and of the notifications at the end of a run.
#pragma once

#include <string>

#include "platform/windows.h"

constexpr UINT IDS_SESSION_TITLE = 4000;          // "%s '%s' %s"
constexpr UINT IDS_SESSION_TITLE_SAVE_AS = 4001;  // "Saved files upload %s"
constexpr UINT IDS_ONE_UPLOADED = 4003;
constexpr UINT IDS_N_UPLOADED = 4004;
constexpr UINT IDS_ONE_DOWNLOADED = 4005;
constexpr UINT IDS_N_DOWNLOADED = 4006;
constexpr UINT IDS_ONE_LOCAL_REMOVED = 4007;
constexpr UINT IDS_N_LOCAL_REMOVED = 4008;
constexpr UINT IDS_ONE_REMOTE_REMOVED = 4009;
constexpr UINT IDS_N_REMOTE_REMOVED = 4010;
constexpr UINT IDS_ITEM_UPLOADED = 4011;
constexpr UINT IDS_ITEM_DOWNLOADED = 4012;
constexpr UINT IDS_ITEM_LOCAL_REMOVED = 4013;
constexpr UINT IDS_ITEM_REMOTE_REMOVED = 4014;
constexpr UINT IDS_DATABASE_RESTORED = 4021;

// The text with the product macros expanded.
std::wstring CallbackText(UINT id);
// The text as a format: the macros' names go in with "%" doubled, so a drive name never reads an
// argument; then the arguments fill it.
std::wstring CallbackFormat(UINT id, ...);
