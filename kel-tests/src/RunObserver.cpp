// The observer that does nothing.
#include "kel_tests/RunObserver.h"

namespace kel_tests {

RunObserver& RunObserver::none() {
  static RunObserver nothing;
  return nothing;
}

}  // namespace kel_tests
