// The band interface's out-of-line members.
#include "bmm/bitmap_band.h"

namespace kiv::ctlrsvc::bmm {

IBandWriter::~IBandWriter() = default;
IBandReader::~IBandReader() = default;

}  // namespace kiv::ctlrsvc::bmm
