#pragma once
// The properties every fuzz run must keep, judged from what crossed the fake
// line. Each check aborts through Violation when a property does not hold.
#include <string>
#include <vector>

#include "FakeLine.h"
#include "FirmwareFiles.h"
#include "loader/Download.h"
#include "protocol/CommandExchange.h"
#include "rombootloader/FlashingRun.h"
#include "serial/ByteString.h"

namespace veltra::fuzz {

// wrstr: the request went out as given; the status is 0x41 only when the
// collected reply's third byte is 0x41; the answer is the reply's first byte.
void CheckExchange(const ByteString& request, const ExchangeResult& result, const std::vector<Turn>& turns);

// The fixed test block: the frame is the block 0x00..0x3F; the reply box
// shows 65, and the result is accepted, only when the reply's third byte is
// 0x41.
void CheckTestBlock(const TestBlockResult& result, const std::string& replyBox, const std::vector<Turn>& turns);

// "RUN": the closing status line is the result's; a missing file sends
// nothing; Successful means every block of the file went out in a
// well-formed frame after the wake-up and each frame was answered with 0x41
// in the reply's third byte, and counts the bytes of every block; Failed
// after the wake-up counts the bytes of the frames accepted before the last
// one sent.
void CheckDownload(const FirmwareFile& file, const DownloadResult& result, const std::string& statusLine,
                   int messages, const std::vector<Turn>& turns);

// ROM bootloader flashing: the result's closing is the run log's last words,
// or the last box's text for a run that ended before it had any; a missing
// file sends nothing; Written ("-----Succefull------") means every frame after
// the wake-up was well formed, nothing was written before the erase (and the
// EEPROM erase, when checked) was acknowledged, and every record the image
// asks for was written once, with the image's bytes, acknowledged, and
// counted.
void CheckFlashing(const FirmwareFile& image, bool eeprom, const rom::FlashingResult& result,
                   const std::string& runLog, const std::string& lastBox, int messages,
                   const std::vector<Turn>& turns);

}  // namespace veltra::fuzz
