// A module that owns an application's window in the tests: copied under the module names the
// decisions compare ("comdlg32.dll", "mso.dll", ...).
extern "C" {
__attribute__((visibility("default"))) int qm_window_module_marker = 1;
}
