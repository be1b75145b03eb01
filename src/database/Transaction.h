#pragma once
// Statements that go into the database together or not at all.
#include <functional>

#include "database/Connection.h"

namespace veltra::database {

// Runs `work` between BEGIN and COMMIT. Anything but Ok from it, or a COMMIT
// that fails, rolls everything back and is the answer.
Answer InTransaction(Connection& connection, const std::function<Answer()>& work);

}  // namespace veltra::database
