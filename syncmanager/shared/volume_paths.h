// Task folders in volume form ("\\?\Volume{GUID}\" + rest) and back, and path element counting and ancestry.
#pragma once

#include <cstdint>

#include "platform/files/path.h"

namespace utils::filesystem {

// True for "\\?\Volume{" + 36 characters + "}" and anything after it (at least 49 characters);
// throws nothing.
bool is_volume_path(const win::path& p);

// The same location as `p` in volume form: the volume name of p's drive joined with the rest of p.
// A root that is no drive letter and colon (UNC, relative, volume form) throws
// system_error_exception "Invalid path: call returned error"; a refusal of the platform throws
// the exception of its Windows error with an empty message (a bare "C:" is refused so).
win::path path_to_volume_path(const win::path& p);

// The location of a path in volume form below a mount point of its volume (the first one the
// platform lists, else the first drive letter whose volume it is). A path not in volume form
// throws "Invalid path: call returned error"; a volume that is not present (errors 2, 3, 433, or no
// mount point and no drive letter at all) throws device_not_found_exception "device not found";
// other refusals the exception of their Windows error.
win::path volume_path_to_path(const win::path& p);

// The number of steps of iterating `p`: root name, root directory, names, and a trailing "." for a
// trailing separator. 0 for an empty path.
std::int64_t count_path_elements(const win::path& p);

// True when `descendant` lies strictly below `ancestor`, element by element and case-sensitively;
// an empty ancestor is above every non-empty path.
bool is_ancestor_path(const win::path& ancestor, const win::path& descendant);

}  // namespace utils::filesystem
