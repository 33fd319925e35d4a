// The maker of the item sheet's SyncBackup page.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/sync_backup_page.h"

namespace item_sheet {

HRESULT CreateSyncBackupPage(const page_context& context, IPropertyPage** page) {
  return MakePage<CPropertiesSyncQMDlg>(context, page);
}

}  // namespace item_sheet
