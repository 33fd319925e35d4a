// The first two steps of the task database's migration: 1.5.0.3 turns media tasks (type 4) into
// backups (type 3) with their own matrix and forgets the item states of both types; 1.5.0.5 sets
// action 0 for source state 4 in the matrix of every backup task.
#pragma once

#include <boost/shared_ptr.hpp>

#include "syncmanager/db/migration_driver.h"
#include "syncmanager/db/sync_db.h"

namespace quillmere::sync::migrator {

namespace sqlite_migrator_1_5_0_3 {
void migrate(boost::shared_ptr<sync_db> db, const layout_version& stored);
void update_schema(boost::shared_ptr<sync_db> db);
void delete_states(const boost::shared_ptr<sync_db>& db, long long binding);
// Replaces the task's matrix by the fixed 5 by 5 matrix of this step.
void reset_rules(const boost::shared_ptr<sync_db>& db, long long binding);
void write_rule(const boost::shared_ptr<sync_db>& db, long long binding, int src_state, int dst_state, int action);
}  // namespace sqlite_migrator_1_5_0_3

namespace sqlite_migrator_1_5_0_5 {
void migrate(boost::shared_ptr<sync_db> db, const layout_version& stored);
void update_schema(boost::shared_ptr<sync_db> db);
void update_rules(const boost::shared_ptr<sync_db>& db, long long binding);
}  // namespace sqlite_migrator_1_5_0_5

}  // namespace quillmere::sync::migrator
