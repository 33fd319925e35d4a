// Migration steps 1.5.2.0 to 1.7.4.57: columns added over the versions, weekday start times,
// filter sizes, path-pattern filters and the one-way mirror's matrix.
#pragma once

#include <boost/shared_ptr.hpp>

#include "syncmanager/db/migration_driver.h"
#include "syncmanager/db/sync_db.h"

namespace quillmere::sync::migrator {

QM_MIGRATION_STEP(sqlite_migrator_1_5_2_0)
QM_MIGRATION_STEP(sqlite_migrator_1_5_3_1)
QM_MIGRATION_STEP(sqlite_migrator_1_5_4_1)
QM_MIGRATION_STEP(sqlite_migrator_1_5_7_4)
QM_MIGRATION_STEP(sqlite_migrator_1_7_0_2)
QM_MIGRATION_STEP(sqlite_migrator_1_7_0_3)
QM_MIGRATION_STEP(sqlite_migrator_1_7_2_9)
QM_MIGRATION_STEP(sqlite_migrator_1_7_3_14)
QM_MIGRATION_STEP(sqlite_migrator_1_7_4_1)
QM_MIGRATION_STEP(sqlite_migrator_1_7_4_20)
QM_MIGRATION_STEP(sqlite_migrator_1_7_4_57)

// Steps 1 to 13 of the chain (1.5.0.3 to 1.7.4.57), in chain order.
std::vector<step> steps_up_to_1_7_4_57();

}  // namespace quillmere::sync::migrator
