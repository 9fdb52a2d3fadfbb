/// @file
/// Root of the library's interface classes.
#ifndef BMM_IREFERENCE_H_
#define BMM_IREFERENCE_H_

#include "bmm/bmm_export.h"

/// The controller's interfaces.
namespace kiv::iface {

/// Root of the interface classes that callers hold through shared pointers (the bitmap
/// formats): an object is destroyed through this base when its last pointer goes.
class BMM_FORMAT_API IReference {
 public:
  /// Destroys the object through any of its interfaces.
  virtual ~IReference() = default;
};

}  // namespace kiv::iface

#endif  // BMM_IREFERENCE_H_
