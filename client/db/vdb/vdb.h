// The typed database layer `vdb` over SQLite: everything a user of the layer includes.
#pragma once

#include "client/db/vdb/blob.h"
#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/field.h"
#include "client/db/vdb/record.h"
#include "client/db/vdb/schema.h"
#include "client/db/vdb/schema_nodes.h"
#include "client/db/vdb/sql_nodes.h"
#include "client/db/vdb/sqlite_database.h"
#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"
#include "client/db/vdb/table.h"
