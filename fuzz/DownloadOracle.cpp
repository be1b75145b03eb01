/*
 * Judges a finished download against what crossed the fake line: the status line must match the
 * result, a missing file must send nothing and raise a box, and a Successful or Failed run after
 * the wake-up is checked frame by frame. ExpectedFrame rebuilds each frame from the file's bytes,
 * and CheckFrame compares one written frame with it and checks that frame's reply. Violation ends
 * the check, so later steps read only values the earlier checks vouched for.
 */
#include "OracleSupport.h"
#include "Oracles.h"
#include "loader/Download.h"
#include "protocol/Crc8.h"

namespace veltra::fuzz {
namespace {

// The frame of block `index` of the file, built here from the file's bytes:
// 0xA5 while more than 64 bytes remain, else 0xD2; 0x70; the 64 bytes at the
// block's offset, 0xFF past the end of the file; the CRC-8.
ByteString ExpectedFrame(const std::vector<std::uint8_t>& file, std::size_t index) {
    const std::size_t offset = index * kBlockSize;
    // Past the end, remaining is 0, so the closing marker is chosen. A 100-byte file gives block 0
    // the 0xA5 marker (100 > 64) and block 1 the 0xD2 marker (36 left), with its last 28 bytes set
    // to 0xFF.
    const std::size_t remaining = file.size() > offset ? file.size() - offset : 0;
    ByteString frame;
    AppendByte(frame, remaining > kBlockSize ? kMarkerMore : kMarkerClosing);
    AppendByte(frame, kFrameCommand);
    for (std::size_t i = offset; i < offset + kBlockSize; ++i) {
        AppendByte(frame, i < file.size() ? file[i] : std::uint8_t{0xFF});
    }
    return Control_summ(frame);
}

void CheckFrame(const std::vector<std::uint8_t>& file, std::size_t index, const Turn& turn,
                const std::vector<Turn>& turns) {
    const std::string name = "block frame " + std::to_string(index + 1);
    const ByteString expected = ExpectedFrame(file, index);
    if (turn.written.size() != expected.size()) {
        Violation(name + " has " + std::to_string(turn.written.size()) + " bytes, not 67", turns);
    }
    // This loop runs only when the sizes matched, since a size mismatch has already ended the
    // check above.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (turn.written[i] != expected[i]) {
            Violation(name + " byte " + std::to_string(i) + " is " + Hex(ByteAt(turn.written, i)) + ", not " +
                          Hex(ByteAt(expected, i)),
                      turns);
        }
    }
    if (turn.answered.size() < 3 || ByteAt(turn.answered, 2) != kAccepted) {
        Violation(name + " counted as accepted, but its reply's third byte was not 0x41", turns);
    }
}

}  // namespace

void CheckDownload(const FirmwareFile& file, const DownloadResult& result, const std::string& statusLine,
                   int messages, const std::vector<Turn>& turns) {
    if (statusLine != StatusText(result)) {
        Violation("the status line \"" + statusLine + "\" is not the result's \"" + StatusText(result) + "\"", turns);
    }
    const bool success = result.verdict == DownloadVerdict::Successful;
    if (!file.onDisk) {
        if (!turns.empty()) Violation("a missing firmware file still sent bytes", turns);
        if (success || messages == 0) Violation("a missing firmware file was not refused with a box", turns);
        return;
    }
    // Any other verdict is judged by the status line alone.
    if (!success && result.verdict != DownloadVerdict::Failed) return;

    const auto first = AfterWakeUp(turns);
    if (!first) Violation("download " + StatusText(result) + " without a wake-up answered 0x79", turns);
    // Every turn after the wake-up counts as a frame.
    const std::size_t frames = turns.size() - *first;
    if (!success) {
        // The frames the device took, then the one it did not.
        const auto taken = static_cast<std::size_t>(result.bytes) / kBlockSize;
        // For result.bytes 128, two frames were taken, so exactly three must follow the wake-up.
        // Only the first two are compared, because the third is the one refused.
        if (result.bytes < 0 || result.bytes % static_cast<std::int64_t>(kBlockSize) != 0 || frames != taken + 1) {
            Violation(StatusText(result) + " after " + std::to_string(frames) + " frames", turns);
        }
        for (std::size_t i = 0; i < taken; ++i) CheckFrame(file.bytes, i, turns[*first + i], turns);
        return;
    }
    // There is always one more block than whole blocks: a 100-byte file makes 2, and a 128-byte
    // one makes 3, the last being all padding.
    const std::size_t blocks = file.bytes.size() / kBlockSize + 1;
    if (frames != blocks) {
        Violation("download successful after " + std::to_string(frames) + " frames; the file makes " +
                      std::to_string(blocks),
                  turns);
    }
    // The byte count covers the padding too, so 100 bytes of file count as 128.
    if (result.bytes != static_cast<std::int64_t>(blocks * kBlockSize)) {
        Violation(StatusText(result) + " for " + std::to_string(blocks) + " blocks", turns);
    }
    for (std::size_t i = 0; i < blocks; ++i) CheckFrame(file.bytes, i, turns[*first + i], turns);
}

}  // namespace veltra::fuzz
