// The sync service program's resource numbers: its strings and its registry scripts.
#pragma once

constexpr unsigned IDS_SERVICENAME = 100;
constexpr unsigned IDS_LOGIN_FAILED = 101;
constexpr unsigned IDS_LOGOFF_FAILED = 102;
constexpr unsigned IDS_HTTP_SERVER_FAILED = 103;
constexpr unsigned IDS_SESSION_HOLDER_FAILED = 104;

constexpr unsigned IDR_QUILLMERE_SYNCSERVICE = 101;
constexpr unsigned IDR_QUILLMEREOBJECT = 102;
