// A quiet diagnostics library for the targets that drive the formats (the codecs report
// nothing).
#ifndef BMM_FUZZ_FUZZ_QUIET_H_
#define BMM_FUZZ_FUZZ_QUIET_H_

#include <cstdlib>

#include "dus/capture.h"

namespace bmm_fuzz {

// Every report and trace goes to a hook that drops it: the messages are still built (traces up
// to level 3 are on, so every verify message is formatted with the hostile values), but nothing
// reaches standard error.
inline void QuietDiagnostics() {
  dus::SetTraceLevel(3);
  dus::SetHook([](const dus::Record&, void*) {}, nullptr);
}

// A target built with BMM_FUZZ_CRC_ON runs with protection switched on: set before the first
// call, which reads the switch once for the process.
inline void SwitchProtectionAsBuilt() {
#ifdef BMM_FUZZ_CRC_ON
  setenv("BMM_CRC_ENABLED", "1", 1);
#endif
}

// LLVMFuzzerInitialize of a target that needs nothing but quiet diagnostics (and protection
// as built).
#define BMM_FUZZ_QUIET_INITIALIZE                      \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    bmm_fuzz::SwitchProtectionAsBuilt();               \
    bmm_fuzz::QuietDiagnostics();                      \
    return 0;                                          \
  }

}  // namespace bmm_fuzz

#endif  // BMM_FUZZ_FUZZ_QUIET_H_
