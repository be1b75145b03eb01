#pragma once
// The image a line of devices sends every device: read once, and checked
// once before any port is opened.
#include <optional>
#include <string>

#include "firmware/FirmwareImage.h"
#include "production/LineOptions.h"
#include "serial/Operator.h"

namespace veltra::production {

// Reads the file at `path`; an image the ROM run cannot program would be
// refused on every board, so it is refused here, with the run's own box
// (" File corrupt "). Nothing, with the box shown and its text in `shown`,
// on any problem.
std::optional<FirmwareImage> ReadLineImage(Operator& op, const std::string& path, const LineOptions& options,
                                           std::string& shown);

}  // namespace veltra::production
