/*
 * Judges the single command exchange and the fixed test block from the one turn each must leave on
 * the fake line. OnlyReply checks that the request went out unchanged in exactly one write and
 * hands back its reply. The result's status, its answer and the shown reply box are then compared
 * against that reply.
 */
#include "OracleSupport.h"
#include "Oracles.h"
#include "loader/Download.h"
#include "protocol/Crc8.h"

namespace veltra::fuzz {
namespace {

// The reply wrstr collected: everything handed out after its one write.
const ByteString& OnlyReply(const ByteString& request, const std::vector<Turn>& turns) {
    // Violation ends the check, so turns[0] is read only when there is exactly one turn.
    if (turns.size() != 1) {
        Violation("one request made " + std::to_string(turns.size()) + " writes", turns);
    }
    if (turns[0].written != request) Violation("the request went out changed", turns);
    return turns[0].answered;
}

bool AcceptedReply(const ByteString& reply) { return reply.size() >= 3 && ByteAt(reply, 2) == kAccepted; }

}  // namespace

void CheckExchange(const ByteString& request, const ExchangeResult& result, const std::vector<Turn>& turns) {
    const ByteString& reply = OnlyReply(request, turns);
    if (result.status != kAccepted && result.status != kNoStatus) {
        Violation("exchange status " + Hex(result.status) + " is neither 0x41 nor 0xFF", turns);
    }
    if (result.status == kAccepted && !AcceptedReply(reply)) {
        Violation("exchange status 0x41 for a reply whose third byte is not 0x41", turns);
    }
    // An empty reply must leave the answer at 0xFF, the same value used for no status.
    const std::uint8_t first = reply.empty() ? kNoStatus : ByteAt(reply, 0);
    if (result.answer != first) {
        Violation("exchange answer " + Hex(result.answer) + ", the reply began " + Hex(first), turns);
    }
}

void CheckTestBlock(const TestBlockResult& result, const std::string& replyBox, const std::vector<Turn>& turns) {
    ByteString frame;
    AppendByte(frame, kMarkerMore);
    AppendByte(frame, kFrameCommand);
    for (unsigned i = 0; i < kBlockSize; ++i) AppendByte(frame, static_cast<std::uint8_t>(i));
    // The expected request is the test block frame with its CRC-8 added by Control_summ, built the
    // same way as a download frame.
    const ByteString& reply = OnlyReply(Control_summ(frame), turns);
    // The box shows the status as decimal text in its hexadecimal form:
    // "65" (0x41) or "255" (0xFF).
    const std::string accepted = "36 35 ,";
    if (replyBox != accepted && replyBox != "32 35 35 ,") {
        Violation("test block reply box shows \"" + replyBox + "\"", turns);
    }
    if (replyBox == accepted && !AcceptedReply(reply)) {
        Violation("test block shown as accepted for a reply whose third byte is not 0x41", turns);
    }
    // The result must count as accepted exactly when the box shows the accepted text, and never
    // otherwise.
    if (result.Accepted() != (replyBox == accepted)) {
        Violation("test block result " + Hex(result.status) + ", the reply box shows \"" + replyBox + "\"", turns);
    }
}

}  // namespace veltra::fuzz
