/*
 * Loads the line's image and, for either ROM operation, drops one the bootloader cannot program,
 * showing the run's own file-corrupt box with its text left in `shown`.
 */
#include "production/LineImage.h"

#include "rombootloader/FlashingRun.h"

namespace veltra::production {

std::optional<FirmwareImage> ReadLineImage(Operator& op, const std::string& path, const LineOptions& options,
                                           std::string& shown) {
    std::optional<FirmwareImage> image = LoadFirmwareImage(op, path, shown);
    if (image && options.ThroughRom() && !rom::ImageFitForFlashing(*image, options.eeprom)) {
        shown = rom::kFileCorrupt;
        op.ShowMessage({shown, MessageIcon::None, {}});
        image.reset();
    }
    return image;
}

}  // namespace veltra::production
