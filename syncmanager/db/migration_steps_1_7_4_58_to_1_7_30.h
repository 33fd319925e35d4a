// Migration steps 1.7.4.58 to 1.7.30.0, the end of the chain, and the whole migration of a folder.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

#include "syncmanager/db/migration_driver.h"
#include "syncmanager/db/sync_db.h"

namespace quillmere::sync::migrator {

QM_MIGRATION_STEP(sqlite_migrator_1_7_4_58)
QM_MIGRATION_STEP(sqlite_migrator_1_7_5_1)
QM_MIGRATION_STEP(sqlite_migrator_1_7_6_2)
QM_MIGRATION_STEP(sqlite_migrator_1_7_16_0)
QM_MIGRATION_STEP(sqlite_migrator_1_7_16_2)
QM_MIGRATION_STEP(sqlite_migrator_1_7_17_0)
QM_MIGRATION_STEP(sqlite_migrator_1_7_17_1)
QM_MIGRATION_STEP(sqlite_migrator_1_7_18_2)
QM_MIGRATION_STEP(sqlite_migrator_1_7_22_2)
QM_MIGRATION_STEP(sqlite_migrator_1_7_30_0)

// The 32-bit random numbers step 1.7.17.0 draws (the system's secure generator unless replaced;
// tests replace it). An empty function puts the system's generator back.
void set_random_source(std::function<std::uint32_t()> source);

// All 23 steps, in chain order.
std::vector<step> all_steps();

// Brings the folder's "sync_db.db3" to the current layout (after removing the folder's leftover
// XML files); a folder without the file is left as it is.
void migrate(const win::path& folder);

}  // namespace quillmere::sync::migrator
