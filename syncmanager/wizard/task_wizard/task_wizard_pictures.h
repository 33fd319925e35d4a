// The sync task wizard's pictures, drawn by the build: its icon and the backgrounds of its window
// and header band, registered as resources of the module that holds the wizard.
#pragma once

#include <vector>

#include "platform/ui/resources/resources.h"

namespace task_wizard {

constexpr WORD IDI_WIZARD = 99;
constexpr WORD IDR_HEADER_BACKGROUND = 558;
constexpr WORD IDR_WIZARD_BACKGROUND = 567;
// The task type page's banner.
constexpr WORD IDR_TASK_TYPE_BANNER = 557;

// Registers the pictures on the first call; the table lives as long as the module.
const win::resource_table& TaskWizardPictures();

}  // namespace task_wizard
