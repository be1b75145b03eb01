/*
 * Finds where a serial number's bytes belong in what a device receives, and carries one port's
 * number from lease to settlement. PlaceOfSerial checks the place once for the image. For each
 * device, Hold leases a number from the shared record, and Stamped or PatchFor writes it into the
 * download's image or the ROM run's patch. Settle then records the number in the DeviceEnd and
 * settles or keeps it. sent_, rework_ and deviceSha256_ pass from the writing call to Settle,
 * which clears them.
 */
#include "production/DeviceSerials.h"

#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "firmware/SerialStamp.h"
#include "firmware/Sha256.h"
#include "production/DeviceEnd.h"
#include "production/Words.h"
#include "rombootloader/ImageAddresses.h"

namespace veltra::production {
namespace {

std::string AddressText(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(address));
    return text;
}

}  // namespace

std::optional<SerialPlace> PlaceOfSerial(const LineOptions& options, const FirmwareImage& image,
                                         std::string& problem) {
    const std::size_t width = SerialWidth(options.serialFormat);
    const std::string bytes = std::to_string(width) + " bytes of the serial number at " + AddressText(options.serialAt);
    if (!options.ThroughRom()) {
        // The end is never found by adding, so a huge serialAt cannot wrap past the check. For
        // example, with a 100-byte image, serialAt 98 and width 4, the test 4 <= 2 fails and the
        // problem is reported.
        if (options.serialAt <= image.Size() && width <= image.Size() - options.serialAt) {
            return SerialPlace{false, static_cast<std::size_t>(options.serialAt)};
        }
        problem = "The " + bytes + " do not lie inside " + options.file + " (" + std::to_string(image.Size()) +
                  " bytes)";
        return std::nullopt;
    }
    // ROM addresses are 32-bit, so a larger address goes straight to the problem text. The kept
    // EEPROM is tried before the image, so an address that both could hold lands in the EEPROM.
    if (options.serialAt <= 0xFFFFFFFF) {
        const auto address = static_cast<std::uint32_t>(options.serialAt);
        if (options.keepEeprom) {
            if (const auto offset = rom::KeptEepromOffsetOf(address, width)) return SerialPlace{true, *offset};
        }
        if (const auto offset = rom::RomImageOffsetOf(image, address, width, options.eeprom)) {
            return SerialPlace{false, *offset};
        }
    }
    problem = "The " + bytes + " do not lie inside what the run writes from " + options.file +
              (options.keepEeprom ? " or in the kept EEPROM" : "");
    return std::nullopt;
}

DeviceSerials::DeviceSerials(database::SharedRecord* shared, const LineOptions& options, SerialPlace place,
                             LineOperator& op)
    : shared_(shared != nullptr && shared->GivesSerials() ? shared : nullptr),
      options_(options),
      place_(place),
      op_(op) {}

DeviceSerials::~DeviceSerials() { Release(); }

void DeviceSerials::Release() {
    if (shared_ != nullptr && held_) shared_->GiveBack(*held_);
    held_.reset();
}

bool DeviceSerials::Hold(std::stop_token stop) {
    // A number already held, left unused by the last device, or no pool at all means there is
    // nothing to wait for.
    if (shared_ == nullptr || held_) return true;
    std::string problem;
    held_ = shared_->TakeNumber(stop, [this](const std::string& why) { op_.ShowWait(LineWait::Serials, why); }, problem);
    // Only a failure that left problem text is told to the operator; one with empty text returns
    // false silently.
    if (!held_ && !problem.empty()) op_.Complain(problem);
    return held_.has_value();
}

std::vector<std::uint8_t> DeviceSerials::Bytes(std::int64_t number) const {
    return SerialBytes(options_.serialFormat, number);
}

FirmwareImage DeviceSerials::Stamped(const FirmwareImage& image) {
    sent_ = held_;
    rework_ = false;
    // The copy is stamped, never `image`, which every device of the line shares. The hash is of
    // the stamped bytes.
    FirmwareImage own = image;
    if (!sent_) return own;
    StampSerial(std::span(own.bytes.data(), own.bytes.size()), place_.offset, options_.serialFormat, *sent_);
    deviceSha256_ = Sha256Hex(own.bytes);
    return own;
}

rom::ChipPatch DeviceSerials::PatchFor(const rom::ChipIdReading& chip, const FirmwareImage& image) {
    sent_ = held_;
    rework_ = false;
    rom::ChipPatch patch;
    if (shared_ == nullptr) return patch;
    if (chip.answer == rom::ChipIdReading::Answer::Read) {
        // A chip whose ID already has a used number gets that number again, marked as a rework.
        if (const auto before = shared_->UsedNumberOf(ChipIdHex(chip))) {
            // The held number stays held for the next board.
            sent_ = before;
            rework_ = true;
            op_.Say("rework: chip ID " + ChipIdHex(chip) + " keeps serial number " + std::to_string(*before));
        }
    }
    if (!sent_) return patch;
    const std::vector<std::uint8_t> bytes = Bytes(*sent_);
    rom::BytePatch bytePatch{place_.offset, ByteString(bytes.begin(), bytes.end())};
    // A number placed in the kept EEPROM leaves the image unchanged, so no separate device hash is
    // recorded.
    if (place_.inKeptEeprom) {
        patch.kept = std::move(bytePatch);
        deviceSha256_.clear();
    } else {
        FirmwareImage own = image;
        StampSerial(std::span(own.bytes.data(), own.bytes.size()), place_.offset, options_.serialFormat, *sent_);
        deviceSha256_ = Sha256Hex(own.bytes);
        patch.image = std::move(bytePatch);
    }
    return patch;
}

bool DeviceSerials::Settle(DeviceEnd& end, bool bytesLeft) {
    if (shared_ == nullptr) return true;
    const std::optional<std::int64_t> sent = std::exchange(sent_, std::nullopt);
    const bool rework = std::exchange(rework_, false);
    const std::string deviceSha256 = std::exchange(deviceSha256_, std::string{});
    // Nothing goes into `end` when no number was sent, or when the bytes never left the station
    // and this is not a rework.
    if (!sent || (!bytesLeft && !rework)) return true;  // the held number waits for the next device
    end.serial = records::SerialUse{options_.serialPool, *sent, end.verdict == Verdict::Succeeded, rework};
    end.deviceSha256 = deviceSha256;
    if (rework) return true;  // the chip's number was settled when it was first used
    // The held number is cleared before the record is written, so the next Hold leases a fresh one
    // even when settling fails and the line ends.
    held_.reset();
    std::string problem;
    if (shared_->Settle(*sent, problem)) return true;
    op_.Complain(problem);
    return false;
}

}  // namespace veltra::production
