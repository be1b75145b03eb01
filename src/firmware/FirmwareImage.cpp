/*
 * Checks and reads firmware files through the platform helpers, turning any failure into a warning
 * box whose text is also handed back, and copies fixed-size records out of an image already read.
 * The overloads without `shown` pass a throwaway string to the ones that take it.
 */
#include "firmware/FirmwareImage.h"

#include <algorithm>

#include "firmware/FileSystem.h"

namespace veltra {
namespace {

// Shows the box and gives its text.
std::string ShowProblem(Operator& op, const std::string& path, const platform::FileProblem& problem) {
    // A nonzero tooLarge marks a size refusal, which gets its own wording with both byte counts;
    // any other problem shows the platform's reason as it stands.
    const std::string reason = problem.tooLarge == 0
                                   ? problem.reason
                                   : "it holds " + std::to_string(problem.tooLarge) + " bytes, more than the " +
                                         std::to_string(kMaxFirmwareBytes) + " bytes a firmware file may have";
    std::string text = "Cannot open firmware file " + path + ": " + reason;
    op.ShowMessage({text, MessageIcon::Warning, {}});
    return text;
}

}  // namespace

std::size_t FirmwareImage::CopyRecord(std::size_t offset, std::span<std::uint8_t> record) const {
    const std::size_t available = offset < bytes.size() ? bytes.size() - offset : 0;
    const std::size_t got = std::min(available, record.size());
    // An offset at or past the end gives zero available bytes and an iterator at the end, so
    // nothing is copied. For example, with an image of 10 bytes, offset 8 and a 4-byte record, 2
    // bytes are copied and 2 are padded with 0xFF.
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset < bytes.size() ? offset : bytes.size());
    std::copy_n(from, got, record.begin());
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(), std::uint8_t{0xFF});
    return got;
}

std::optional<std::int64_t> CheckFirmwareFile(Operator& op, const std::string& path) {
    std::string shown;
    return CheckFirmwareFile(op, path, shown);
}

std::optional<std::int64_t> CheckFirmwareFile(Operator& op, const std::string& path, std::string& shown) {
    std::int64_t length = 0;
    const platform::FileProblem problem = platform::RegularFileLength(path, length);
    if (!problem.ok) {
        shown = ShowProblem(op, path, problem);
        return std::nullopt;
    }
    if (length > kMaxFirmwareBytes) {
        // The size check builds its own problem (not ok, no reason, the length as tooLarge) so
        // that ShowProblem words it as a size refusal.
        shown = ShowProblem(op, path, {false, {}, length});
        return std::nullopt;
    }
    return length;
}

std::optional<FirmwareImage> LoadFirmwareImage(Operator& op, const std::string& path) {
    std::string shown;
    return LoadFirmwareImage(op, path, shown);
}

std::optional<FirmwareImage> LoadFirmwareImage(Operator& op, const std::string& path, std::string& shown) {
    FirmwareImage image;
    const platform::FileProblem problem = platform::ReadRegularFile(path, kMaxFirmwareBytes, image.bytes);
    if (!problem.ok) {
        shown = ShowProblem(op, path, problem);
        return std::nullopt;
    }
    return image;
}

}  // namespace veltra
