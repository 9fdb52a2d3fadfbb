// Logs one fatal report and, where level 2 is on, one trace, to the default output.
#include "dus/dus.h"

int main() {
  dus_sds_log("src/bmm_format_bw.cpp", 42, "kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo", "BMM",
              dus_sds_fatal(1, 11504, "Incorrect width [width=%d]", 12));
  if (trace_enabled(2))
    dus_trc_log("src/bmm_format_bw.cpp", 97, "kiv::ctlrsvc::bmm::BitmapFormatBw::verify", "BMM",
                dus_trc_msg("Stream too small [size=%d]", 3));
  if (trace_enabled(3)) dus_trc_log("x.cpp", 1, "kiv::x", "BMM", dus_trc_msg("level 3 is on"));
  return 0;
}
