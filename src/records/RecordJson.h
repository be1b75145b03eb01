#pragma once
// The device record as a JSON object, for the files of the records that hold
// it among fields of their own (the outbox's journal). Only for the records'
// own sources: the JSON library is theirs alone.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/DeviceRecord.h"

namespace veltra::records {

// The fields of JsonLine, in its order.
nlohmann::ordered_json JsonOf(const DeviceRecord& record);
// The record of such an object; nothing when a field is missing or of the
// wrong kind. Fields it does not know are passed over.
std::optional<DeviceRecord> RecordOfJson(const nlohmann::json& object);

// One line of JSON ending with '\n'; text that is no valid UTF-8 has U+FFFD
// in its place.
template <typename Json>
std::string DumpLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// Whether the text is valid UTF-8, as a name that the files must hold
// exactly has to be: anything else would come back with U+FFFD in it.
inline bool IsUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace veltra::records
