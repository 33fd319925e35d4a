// The other process of the wizard frame's single-instance tests: shows the wizard frame under the
// key it is given and prints "result <value>" when the showing ends.
//
//   task_wizard_peer <key>
#include <cstdio>
#include <string>

#include "syncmanager/wizard/task_wizard/dialog_wizard.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string key = argv[1];
  CDialogWizard wizard;
  wizard.SetDialogKey(std::wstring(key.begin(), key.end()));
  std::printf("showing\n");
  std::fflush(stdout);
  const LONG_PTR result = wizard.DoModal(nullptr);
  std::printf("result %ld\n", static_cast<long>(result));
  std::fflush(stdout);
  return 0;
}
