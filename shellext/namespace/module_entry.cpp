// The extension's shared library; the module object and its exports join here as they are built,
// over the namespace core that the quillmere_namespace library holds.
