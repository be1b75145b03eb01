#pragma once
// Where a run's device records go: the record file of --log, the outbox on
// the way to the shared database, both, or neither.
#include <string>

namespace veltra::records {

class LogFile;
class Outbox;

struct RecordSinks {
    LogFile* file = nullptr;  // null: no record file
    std::string filePath;     // names the file in problems
    Outbox* outbox = nullptr;  // null: no shared database

    bool Any() const { return file != nullptr || outbox != nullptr; }
};

}  // namespace veltra::records
