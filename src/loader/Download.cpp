#include "loader/Download.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>

#include "firmware/FirmwareImage.h"
#include "protocol/CommandExchange.h"
#include "protocol/Crc8.h"
#include "protocol/TrafficLog.h"

namespace veltra {

ByteString BuildBlockFrame(std::uint8_t marker, const std::uint8_t* data) {
    ByteString frame;
    frame.reserve(kBlockSize + 3);
    AppendByte(frame, marker);
    AppendByte(frame, kFrameCommand);
    frame.append(reinterpret_cast<const char*>(data), kBlockSize);
    return Control_summ(frame);
}

std::string StatusText(const DownloadResult& result) {
    const auto bytesLine = [&result](const char* verdict) {
        return verdict + std::to_string(result.bytes) + " Bytes";
    };
    switch (result.verdict) {
        case DownloadVerdict::Successful: return bytesLine("Successful - ");
        case DownloadVerdict::Failed: return bytesLine("Failed - ");
        case DownloadVerdict::NoConnection: return "No connection";
        case DownloadVerdict::FileError: return "File error";
        case DownloadVerdict::NoFile: return "Please choose File";
    }
    return {};
}

namespace {

// The closing status line set from the result it tells.
DownloadResult Ended(Operator& op, DownloadResult result) {
    op.SetStatusLine(StatusText(result));
    return result;
}

// What RUN does once the image is read: wakes the loader unless the caller
// has, and sends the image block by block.
DownloadResult SendImage(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                         std::chrono::milliseconds wakePatience, LoaderWake wake) {
    if (wake == LoaderWake::Needed) {
        switch (WakeLoader(port, op, wrs, wakePatience)) {
            case WakeResult::Awake: break;
            case WakeResult::PortLost: return Ended(op, {DownloadVerdict::Failed, 0});
            case WakeResult::Cancelled:
            case WakeResult::WriteFailed: return Ended(op, {DownloadVerdict::NoConnection, 0});
        }
    }

    std::int64_t remaining = static_cast<std::int64_t>(image.Size());
    std::int64_t bytesSent = 0;
    std::int64_t blocksSent = 0;
    bool refused = false;
    op.SetStatusLine("Downloading");

    // An accepted block is shown (its frame in the traffic box, the bar moved
    // on) while the next frame crosses the line, so the device never waits
    // for the window. The operator sees the same steps in the same order.
    struct ShownBlock {
        ByteString frame;
        int progress = 0;
        bool pending = false;
    } accepted;
    const auto showAccepted = [&] {
        if (!accepted.pending) return;
        accepted.pending = false;
        out_win(op, accepted.frame);
        op.SetProgressValue(accepted.progress);
    };

    std::array<std::uint8_t, kBlockSize> block{};
    for (std::size_t offset = 0;; offset += kBlockSize) {
        const std::uint8_t marker = remaining > static_cast<std::int64_t>(kBlockSize) ? kMarkerMore : kMarkerClosing;
        const std::size_t got = image.CopyRecord(offset, block);
        wrs = BuildBlockFrame(marker, block.data());
        const ExchangeResult result = wrstr(port, op, wrs, showAccepted);
        ++blocksSent;
        if (result.status != kAccepted) {
            out_win(op, wrs);
            // A lost port has shown its own box: the block was not refused.
            if (!port.Lost()) {
                op.ShowMessage({" data " + std::to_string(blocksSent) + ",part error", MessageIcon::None, {}});
            }
            refused = true;
            break;
        }
        bytesSent += static_cast<std::int64_t>(kBlockSize);
        // The bar ends full: a closing block may carry fewer file bytes than 64.
        accepted = {wrs, static_cast<int>(std::min<std::int64_t>(bytesSent, op.ProgressMaximum())), true};
        remaining -= static_cast<std::int64_t>(kBlockSize);
        if (got < kBlockSize) break;
    }
    showAccepted();  // the last block accepted

    // A refused block (or a lost port) is a failure: report what the device took.
    if (refused) return Ended(op, {DownloadVerdict::Failed, bytesSent});
    return Ended(op, {DownloadVerdict::Successful, blocksSent * static_cast<std::int64_t>(kBlockSize)});
}

}  // namespace

DownloadResult RunDownload(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareChoice& choice,
                           std::chrono::milliseconds wakePatience, LoaderWake wake, const ImageRead& imageRead) {
    op.SetTrafficLog("Running!  ");
    if (!choice.Chosen()) return Ended(op, {DownloadVerdict::NoFile, 0});
    op.SetStatusLine("Wait connecting");

    // The whole file is read before the loader is woken: a file problem ends
    // the run with nothing sent, and nothing that happens to the file later
    // reaches the device.
    const std::optional<FirmwareImage> image = LoadFirmwareImage(op, choice.path);
    if (!image) return Ended(op, {DownloadVerdict::FileError, 0});
    if (imageRead) imageRead(*image);
    return SendImage(port, op, wrs, *image, wakePatience, wake);
}

DownloadResult RunDownload(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                           std::chrono::milliseconds wakePatience, LoaderWake wake) {
    op.SetTrafficLog("Running!  ");
    op.SetStatusLine("Wait connecting");
    return SendImage(port, op, wrs, image, wakePatience, wake);
}

TestBlockResult SendTestBlock(SerialPort& port, Operator& op, ByteString& wrs) {
    std::array<std::uint8_t, kBlockSize> pattern{};
    for (std::size_t i = 0; i < kBlockSize; ++i) pattern[i] = static_cast<std::uint8_t>(i);
    wrs = BuildBlockFrame(kMarkerMore, pattern.data());
    out_win(op, wrs);
    const ExchangeResult result = wrstr(port, op, wrs);
    out_tt2(op, std::to_string(result.status));
    return {result.status};
}

}  // namespace veltra
