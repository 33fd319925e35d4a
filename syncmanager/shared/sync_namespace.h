// The home of the sync engine's namespace `sync`. The C library declares a global function
// `sync()` (flush file buffers) in <unistd.h>, which nearly every header pulls in, and a global
// namespace of the same name cannot coexist with it. The engine's code therefore lives in
// `quillmere::sync`, and this using-directive lets every user write `sync::binding` as usual: a
// name before "::" is looked up among namespaces and types only, so the function never gets in
// the way. Code of the engine opens its namespace as `namespace quillmere::sync { ... }`.
#pragma once

namespace quillmere::sync {}

using namespace quillmere;
