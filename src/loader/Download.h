#pragma once
// The firmware download through the device's own loader, and the fixed test
// block. Blocks of 64 file bytes go out as 67-byte frames: marker, 0x70, data,
// CRC-8. The marker 0xA5 says more file data follows; 0xD2 closes the file.
#include <chrono>
#include <cstdint>
#include <string>

#include "firmware/FirmwareChoice.h"
#include "firmware/FirmwareImage.h"
#include "protocol/CommandExchange.h"
#include "protocol/WakeUp.h"
#include "serial/ByteString.h"
#include "serial/Operator.h"
#include "serial/SerialPort.h"

namespace veltra {

inline constexpr std::uint8_t kMarkerMore = 0xA5;
inline constexpr std::uint8_t kMarkerClosing = 0xD2;
inline constexpr std::uint8_t kFrameCommand = 0x70;
inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kFrameSize = kBlockSize + 3;  // marker, 0x70, data, CRC-8

// How RUN ended, as its closing status line tells it.
enum class DownloadVerdict { Successful, Failed, NoConnection, FileError, NoFile };

struct DownloadResult {
    DownloadVerdict verdict = DownloadVerdict::NoFile;
    // What the closing status line counts: the bytes the device took (Failed)
    // or those of the blocks sent (Successful); 0 for the other verdicts.
    std::int64_t bytes = 0;
};

// The closing status line of a result: "Successful - 1024 Bytes", "No connection", ...
std::string StatusText(const DownloadResult& result);

// The frame of one block, with its check byte.
ByteString BuildBlockFrame(std::uint8_t marker, const std::uint8_t* data);

// Whether the download wakes the loader itself, or goes straight to the
// blocks because the caller's own wake-up (ProbeLoader) was just answered: a
// loader may answer the wake-up only once and then take every byte, 0x7F
// too, as part of a block frame.
enum class LoaderWake { Needed, Answered };

// "RUN": wakes the loader and sends the chosen file block by block; its last
// status line is StatusText of what it returns. A port lost on the way ends
// it at once: the port's box instead of a part error, and Failed with the
// bytes the device took (none, when lost during the wake-up). `imageRead`,
// when set, is told the file's image once it is read, before the loader is
// woken.
DownloadResult RunDownload(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareChoice& choice,
                           std::chrono::milliseconds wakePatience = kWakePatience,
                           LoaderWake wake = LoaderWake::Needed, const ImageRead& imageRead = {});

// RUN with an image already read: for a line of devices that all get the same
// bytes, read and checked once. The same steps as above once the file is read.
DownloadResult RunDownload(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                           std::chrono::milliseconds wakePatience = kWakePatience,
                           LoaderWake wake = LoaderWake::Needed);

// The test block's status as its reply gave it: kAccepted, or kNoStatus for
// anything else.
struct TestBlockResult {
    std::uint8_t status;
    bool Accepted() const { return status == kAccepted; }
};

// "посылка": one fixed block 0x00..0x3F, shown before it is sent; its status
// goes to the reply box as decimal text.
TestBlockResult SendTestBlock(SerialPort& port, Operator& op, ByteString& wrs);

}  // namespace veltra
