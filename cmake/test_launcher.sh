#!/bin/sh
# Starts a test program with a kernel-object folder of its own, so that test programs CTest runs
# side by side never meet in one window session (one's open menu, foreground window or named
# object is not another's). A folder already chosen by the caller is kept. The folder goes when
# the program ends; the program's exit status is the launcher's.
if [ -n "$QUILLMERE_KERNEL_OBJECTS" ]; then
  exec "$@"
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/qm-test-objects.XXXXXXXX") || exit 1
QUILLMERE_KERNEL_OBJECTS="$folder"
QUILLMERE_TEST_OBJECTS="$folder"
export QUILLMERE_KERNEL_OBJECTS QUILLMERE_TEST_OBJECTS
"$@"
status=$?
rm -rf "$folder"
exit $status
