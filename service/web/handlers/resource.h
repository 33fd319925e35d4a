// Numbers of the web interface's string resources.
#pragma once

#define IDS_WEB_TITLE 1000
#define IDS_WEB_TASK_LIST_HEADER 1001
#define IDS_WEB_TASK_LIST_SUMMARY 1002
#define IDS_WEB_TASK_PROPERTIES_TITLE 1200
#define IDS_WEB_TASK_PROPERTIES_HEADER 1201
