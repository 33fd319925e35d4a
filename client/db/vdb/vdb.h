// The typed database layer `vdb` over SQLite: everything a user of the layer includes.
#pragma once

#include "client/db/vdb/blob.h"
#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/sql_nodes.h"
#include "client/db/vdb/sqlite_database.h"
#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"
