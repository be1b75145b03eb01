#pragma once
// Text the database takes: it refuses bytes that are no UTF-8, and a record
// refused for a file name would never be stored.
#include <string>
#include <string_view>

namespace veltra::database {

// `text` with U+FFFD in place of each byte that starts no valid UTF-8
// sequence (a file name on Linux may be any bytes), as the record file has it.
std::string ValidUtf8(std::string_view text);

}  // namespace veltra::database
