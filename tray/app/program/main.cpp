// The tray program's entry point: its module object and its run.
#include "platform/windows.h"
#include "tray/app/tray_module.h"

CQuillmere_TrayModule _AtlModule;

int main() { return _AtlModule.WinMain(SW_SHOWDEFAULT); }
