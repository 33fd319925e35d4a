// Numbers of the sync manager library's string resources.
#pragma once

// Warnings of the open dialog when a chosen item cannot become a task's source or destination.
#define IDS_ITEM_NOT_SELECTABLE 3736
#define IDS_ITEM_MUST_BE_CLOUD 3737
#define IDS_ITEM_MUST_NOT_BE_CLOUD 3738
