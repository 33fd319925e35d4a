// The positional comparison of two control value maps.
#include "utils/ui/property_sheet.h"

#include "shellutils/shellutils.h"

namespace Common::UI {

// Order counts as well as content: ids walked as 1, 2 against 2, 1 differ at the first pair.
BOOL CompareVariantMaps(const CControlValueMap& snapshot, const CControlValueMap& current) {
  if (snapshot.GetCount() != current.GetCount()) return FALSE;
  POSITION left = snapshot.GetStartPosition();
  POSITION right = current.GetStartPosition();
  while (left && right) {
    const CControlValueMap::CPair* a = snapshot.GetNext(left);
    const CControlValueMap::CPair* b = current.GetNext(right);
    if (a->m_key != b->m_key) return FALSE;
    int equal = 0;
    // A comparison that fails counts as a difference, so values that cannot be compared make the
    // page dirty.
    if (FAILED(ShellUtils::CompareVariants(&a->m_value, &b->m_value, &equal)) || !equal) return FALSE;
  }
  return left == right ? TRUE : FALSE;
}

}  // namespace Common::UI
