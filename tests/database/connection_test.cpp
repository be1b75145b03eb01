// Connecting to the real server and running statements on it: who said no
// when a connection fails, values as parameters, a connection lost.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "database/TestServer.h"

namespace veltra::database {
namespace {

using testing::DatabaseTest;
using testing::Open;
using testing::Query;
using namespace std::chrono_literals;

// A socket of 127.0.0.1 bound to a port of the kernel's choosing; listening
// or not.
class LocalPort {
public:
    explicit LocalPort(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && ::listen(fd_, 8) != 0)) {
            ADD_FAILURE() << "no local port";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LocalPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;

    std::string Number() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

class ConnectionTest : public DatabaseTest {};

TEST_F(ConnectionTest, ConnectTellsWhetherTheServerAnsweredOrRefused) {
    // Bound but not listening: nobody answers on it.
    const LocalPort closed(false);
    const struct {
        std::string name;
        std::string conninfo;
        std::string password;  // the one given, which no reason may hold
        Outcome outcome;
        std::string reasonHolds;
    } cases[] = {
        {"the test's database", Conninfo(), "", Outcome::Ok, ""},
        {"a wrong password", Conninfo() + " password='Wr0ng-P4ss\\'word'", "Wr0ng-P4ss'word", Outcome::Refused,
         "password authentication failed"},
        {"no such database", Server().conninfo + " dbname=" + Name() + "_missing", "", Outcome::Refused,
         "does not exist"},
        {"a closed port", "host=127.0.0.1 port=" + closed.Number() + " user=veltra password=Cl0sed-7 dbname=x",
         "Cl0sed-7", Outcome::Unreachable, "Connection refused"},
        {"a conninfo libpq cannot read", "postgresql://veltra:Unr3ad-8@[::1/veltra", "Unr3ad-8", Outcome::Refused,
         "IPv6"},
        {"an unknown word", "host=127.0.0.1 colour=blue password=Unkn0wn-9", "Unkn0wn-9", Outcome::Refused,
         "invalid connection option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        const Answer answer = Connect(c.conninfo, 10s, connection);
        EXPECT_EQ(answer.outcome, c.outcome) << answer.reason;
        EXPECT_EQ(connection.IsOpen(), c.outcome == Outcome::Ok);
        EXPECT_NE(answer.reason.find(c.reasonHolds), std::string::npos) << answer.reason;
        EXPECT_EQ(answer.reason.find('\n'), std::string::npos) << answer.reason;
        if (!c.password.empty()) {
            EXPECT_EQ(answer.reason.find(c.password), std::string::npos) << answer.reason;
        }
        // Nor the test role's own, whose conninfo some cases build on.
        EXPECT_EQ(answer.reason.find("Pa55-w0rd"), std::string::npos) << answer.reason;
    }
}

// A server that takes the connection and then says nothing: without a
// timeout of ours in the conninfo, libpq would wait for ever.
TEST_F(ConnectionTest, ASilentServerIsUnreachableWithinTheTimeout) {
    const LocalPort silent(true);
    for (const std::string& conninfo :
         {"host=127.0.0.1 port=" + silent.Number() + " user=veltra dbname=veltra",
          "postgresql://veltra@127.0.0.1:" + silent.Number() + "/veltra?sslmode=disable"}) {
        SCOPED_TRACE(conninfo);
        const auto start = std::chrono::steady_clock::now();
        Connection connection;
        const Answer answer = Connect(conninfo, 2s, connection);
        EXPECT_EQ(answer.outcome, Outcome::Unreachable) << answer.reason;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
}

TEST_F(ConnectionTest, ValuesGoAsParametersWhateverTheyHold) {
    Connection connection = Connected();
    const std::string odd = "O'Brien\"; DROP TABLE x; -- \\ $1 Zürich";
    const Rows rows = Query(connection, "SELECT $1::text, $2::text, length($1), $3::bigint", {odd, std::nullopt, "-7"});
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(rows.Field(0, 0), odd);
    EXPECT_EQ(rows.Field(0, 1), std::nullopt);
    EXPECT_EQ(rows.Integer(0, 2), 38);  // characters, not bytes: the text went as UTF-8
    EXPECT_EQ(rows.Integer(0, 3), -7);
}

TEST_F(ConnectionTest, AStatementTheServerRefusesIsRefusedWithItsCode) {
    Connection connection = Connected();
    const Answer answer = connection.Execute("SELECT * FROM no_such_table");
    EXPECT_EQ(answer.outcome, Outcome::Refused);
    EXPECT_EQ(answer.sqlState, "42P01");
    EXPECT_EQ(answer.reason, "relation \"no_such_table\" does not exist");
    // The connection is still good.
    EXPECT_EQ(Query(connection, "SELECT 1").Text(0, 0), "1");
}

TEST_F(ConnectionTest, AConnectionEndedByTheServerIsUnreachableFromThenOn) {
    Connection connection = Connected();
    const std::string pid = Query(connection, "SELECT pg_backend_pid()").Text(0, 0);
    Connection admin = Open(Server().admin);
    // Waits until the server process has gone.
    Query(admin, "SELECT pg_terminate_backend($1::int, 30000)", {pid});
    for (int i = 0; i < 2; ++i) {
        const Answer answer = connection.Execute("SELECT 1");
        EXPECT_EQ(answer.outcome, Outcome::Unreachable) << answer.reason;
        EXPECT_FALSE(answer.reason.empty());
    }
    EXPECT_EQ(Connection().Execute("SELECT 1").outcome, Outcome::Unreachable);
}

}  // namespace
}  // namespace veltra::database
