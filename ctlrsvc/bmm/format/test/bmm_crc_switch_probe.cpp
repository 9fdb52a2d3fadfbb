// Prints the protection switch, flips BMM_CRC_ENABLED, and prints it again: "on on" or
// "off off" when the switch is read once per process.
#include <cstdio>
#include <cstdlib>

#include "bmm/bmm_crc.h"

int main() {
  const bool before = kiv::ctlrsvc::bmm::IsCrcEnabled();
  if (before) {
    setenv("BMM_CRC_ENABLED", "0", 1);
  } else {
    setenv("BMM_CRC_ENABLED", "1", 1);
  }
  const bool after = kiv::ctlrsvc::bmm::IsCrcEnabled();
  std::printf("%s %s", before ? "on" : "off", after ? "on" : "off");
  return 0;
}
