#include "database/Transaction.h"

namespace veltra::database {

Answer InTransaction(Connection& connection, const std::function<Answer()>& work) {
    if (Answer begun = connection.Execute("BEGIN"); !begun.Ok()) return begun;
    Answer answer;
    try {
        answer = work();
    } catch (...) {
        connection.Execute("ROLLBACK");
        throw;
    }
    if (answer.Ok()) answer = connection.Execute("COMMIT");
    // After a failed COMMIT the server has rolled back already; on a lost
    // connection it does so by itself.
    if (!answer.Ok()) connection.Execute("ROLLBACK");
    return answer;
}

}  // namespace veltra::database
