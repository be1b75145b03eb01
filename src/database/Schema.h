#pragma once
// The tables of the records database, and the version of them this program
// knows, recorded in the database itself.
#include "database/Connection.h"

namespace veltra::database {

// Raised by one with every change to the tables; each step from one
// version to the next is kept in Schema.cpp.
inline constexpr int kSchemaVersion = 1;

// Creates the tables, or brings them from the version recorded to this one,
// in one transaction; again on a database that has them, it changes
// nothing. Several at once wait for each other. Refused for a database
// whose tables are newer than this program.
Answer SetUpSchema(Connection& connection);

// Ok when the database has the tables of this version; otherwise refused,
// saying what to do.
Answer CheckSchema(Connection& connection);

}  // namespace veltra::database
