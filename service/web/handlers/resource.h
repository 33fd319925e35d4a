// Numbers of the web interface's string resources.
#pragma once

#define IDS_WEB_TITLE 1000
#define IDS_WEB_TASK_LIST_HEADER 1001
#define IDS_WEB_TASK_LIST_SUMMARY 1002
