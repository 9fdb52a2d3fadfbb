// Root of the library's interface classes.
#ifndef BMM_IREFERENCE_H_
#define BMM_IREFERENCE_H_

#include "bmm/bmm_export.h"

namespace kiv::iface {

class BMM_FORMAT_API IReference {
 public:
  virtual ~IReference() = default;
};

}  // namespace kiv::iface

#endif  // BMM_IREFERENCE_H_
