// The conninfo in messages: every password masked, in both forms libpq
// reads, also where libpq quotes a conninfo it cannot read.
#include <gtest/gtest.h>

#include <string>

#include "database/Connection.h"

namespace veltra::database {
namespace {

TEST(MaskedConninfo, HidesEveryPasswordInEitherForm) {
    const struct {
        std::string conninfo;
        std::string masked;
    } cases[] = {
        {"postgresql://user:secret@host/db?password=x&sslmode=require",
         "postgresql://user:*****@host/db?password=*****&sslmode=require"},
        {"host=h password='a b\\'c' dbname=d", "host=h password=***** dbname=d"},
        // Spaces around '=', and a space kept in an unquoted value by a backslash.
        {"host=h password = un\\ quoted dbname=d", "host=h password = ***** dbname=d"},
        // Several hosts; an '@' in the password is percent-encoded.
        {"postgres://u:p%40ss@h1:5432,h2:5433/db", "postgres://u:*****@h1:5432,h2:5433/db"},
        // libpq decodes a URI parameter's name as well as its value.
        {"postgresql://h/db?application_name=a&pass%77ord=s%20t",
         "postgresql://h/db?application_name=a&pass%77ord=*****"},
        // A quote never closed: the rest is the password.
        {"host=h password='never closed dbname=d", "host=h password=*****"},
        // Words that only look like a password stay.
        {"user=password dbname='password=x' password=password", "user=password dbname='password=x' password=*****"},
        {"postgresql://user@host/db", "postgresql://user@host/db"},
        {"postgresql://host:5432/db?sslmode=require", "postgresql://host:5432/db?sslmode=require"},
        {"veltra", "veltra"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo);
        EXPECT_EQ(MaskedConninfo(c.conninfo), c.masked);
    }
}

// libpq's message may quote the conninfo whole or hold the password as
// meant rather than as written.
TEST(WithoutPasswords, MasksThePasswordAsWrittenAndAsMeant) {
    const struct {
        std::string message;
        std::string conninfo;
        std::string without;
    } cases[] = {
        {"end of string reached in URI: \"postgresql://u:s3cret@[::1/db\"", "postgresql://u:s3cret@[::1/db",
         "end of string reached in URI: \"postgresql://u:*****@[::1/db\""},
        {"no user p@ss here", "postgresql://u:p%40ss@h/db", "no user ***** here"},
        {"it was a b'c or 'a b\\'c'", "host=h password='a b\\'c'", "it was ***** or *****"},
        {"password authentication failed for user \"veltra\"", "host=h user=veltra password=x1",
         "password authentication failed for user \"veltra\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(WithoutPasswords(c.message, c.conninfo), c.without);
    }
}

TEST(OneLine, JoinsLibpqsLinesIntoOne) {
    EXPECT_EQ(OneLine("connection to server failed: Connection refused\n\tIs the server running?\n"),
              "connection to server failed: Connection refused Is the server running?");
    EXPECT_EQ(OneLine("FATAL:  no\n\n"), "FATAL:  no");
    EXPECT_EQ(OneLine("\n"), "");
}

}  // namespace
}  // namespace veltra::database
