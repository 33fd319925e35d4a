// The check of a new task's source and destination, shared by "/validate", which the page asks
// before it posts, and "/createnewtask", which runs it again before it saves.
#pragma once

#include <string>

// The refusal's text for the two paths, or null when they are usable: both given, the same last
// name (unless the source is a drive root), the source and the destination's parent present, one
// local and one cloud path. A lookup that fails for another reason than a missing item throws.
const wchar_t* CheckNewTaskPaths(const std::wstring& from, const std::wstring& to);
