// A station's device records in the database: stored once however often
// they are sent, whole or not at all, every field as recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/DeviceRecords.h"
#include "database/RecordStore.h"
#include "database/TestServer.h"

namespace veltra::database {
namespace {

using testing::At;
using testing::DatabaseTest;
using testing::Download;
using testing::Query;

// Fixture for the tests below; Count reads the table's row total as text, so the checks compare it
// against strings like "4".
class RecordStoreTest : public DatabaseTest {
protected:
    std::string Count(Connection& connection) {
        return Query(connection, "SELECT count(*) FROM device_record").Text(0, 0);
    }
};

// Builds records numbered first to first + count - 1, each a download one second later than the
// one before, so no two are alike; Numbered(2, 3) gives seq 2, 3 and 4.
std::vector<StationRecord> Numbered(std::int64_t first, std::int64_t count) {
    std::vector<StationRecord> batch;
    for (std::int64_t seq = first; seq < first + count; ++seq) {
        batch.push_back({seq, Download(At(1, 10) + std::chrono::seconds(seq))});
    }
    return batch;
}

TEST_F(RecordStoreTest, ABatchSentAgainIsStoredOnce) {
    Connection connection = WithTables();
    ASSERT_TRUE(InsertRecords(connection, "line-1", Numbered(1, 3)).Ok());
    // After a lost answer the station sends its batch again, with newer ones.
    std::vector<StationRecord> again = Numbered(2, 3);
    // Seq 2 now differs from the stored copy; the check below expects the stored copy to stay as
    // first sent, with the resent one dropped rather than merged.
    again[0].record.result = "not what was first sent";
    const Answer answer = InsertRecords(connection, "line-1", again);
    EXPECT_TRUE(answer.Ok()) << answer.reason;
    // Seqs 1 to 3 were stored, then 2 to 4 were sent: only 4 is new, so 3 + 1 = 4 rows.
    EXPECT_EQ(Count(connection), "4");
    EXPECT_EQ(Query(connection, "SELECT result FROM device_record WHERE seq = 2").Text(0, 0), "Download successful");
    // The same numbers of another station are records of their own.
    ASSERT_TRUE(InsertRecords(connection, "line-2", Numbered(1, 3)).Ok());
    // The same seqs under another station add 3 more, 4 + 3 = 7, so a record is told apart by
    // station and seq together.
    EXPECT_EQ(Count(connection), "7");
}

TEST_F(RecordStoreTest, KeepsEveryFieldAsRecorded) {
    Connection connection = WithTables();
    // The added microseconds check that recorded_at keeps its fraction to the microsecond, which
    // the to_char format below prints as six digits.
    records::DeviceRecord rom = Download(At(1, 9, 41) + std::chrono::microseconds(123456), 0);
    rom.operation = "rom";
    rom.chipId = "0a1b2c3d4e5f60718293a4b5";
    // Going by the expected rows, SerialUse's third field true gives serial_state "used" and false
    // gives "void", and its fourth field gives rework "t" or "f".
    rom.serial = records::SerialUse{"main", 100042, true, true};
    rom.deviceSha256 = std::string(64, 'd');
    rom.seconds = 7.125;
    records::DeviceRecord bare = Download(At(1, 9, 42), 3);
    // A cleared adapter and hash, a size of zero and an empty chip ID are all expected back as
    // NULL, not as empty text or 0.
    bare.adapter.clear();
    bare.sha256.clear();
    bare.size = 0;
    bare.chipId = "";
    bare.reason = "chip ID unreadable";
    bare.serial = records::SerialUse{"main", 100043, false, false};
    // Left as Download builds it, with no serial, so serial, serial_pool and serial_state come
    // back NULL and rework "f".
    records::DeviceRecord none = Download(At(1, 9, 43), 1);
    ASSERT_TRUE(InsertRecords(connection, "line-1", std::vector<StationRecord>{{1, rom}, {2, bare}, {3, none}}).Ok());

    // The time is printed in UTC so the expected text does not depend on the server's time zone.
    const Rows rows = Query(connection,
                            "SELECT to_char(recorded_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US'), port,"
                            " adapter, device, operation, file, size, result, exit_code, bytes, seconds, image_sha256,"
                            " serial, serial_pool, serial_state, rework, device_image_sha256, chip_id, reason"
                            " FROM device_record WHERE station = 'line-1' ORDER BY seq");
    ASSERT_EQ(rows.Count(), 3u);
    // Field gives nullopt for SQL NULL, so each std::nullopt here demands a NULL and not an empty
    // string; the values follow the SELECT's column order.
    const std::vector<std::optional<std::string>> expected[] = {
        {"2026-03-01T09:41:00.123456", "ttyUSB0", "FT232R USB UART", "1", "rom", "/fw/dev.bin", "4096",
         "Download successful", "0", "4096", "7.125", std::string(64, 'a'), "100042", "main", "used", "t",
         std::string(64, 'd'), "0a1b2c3d4e5f60718293a4b5", std::nullopt},
        // No image read, no adapter, a chip ID asked for but not read, a number spent.
        {"2026-03-01T09:42:00.000000", "ttyUSB0", std::nullopt, "1", "download", "/fw/dev.bin", std::nullopt,
         "Download failed", "3", "128", "2.5", std::nullopt, "100043", "main", "void", "f", std::nullopt, std::nullopt,
         "chip ID unreadable"},
        // No serial numbers at all.
        {"2026-03-01T09:43:00.000000", "ttyUSB0", "FT232R USB UART", "1", "download", "/fw/dev.bin", "4096",
         "Download failed", "1", "128", "2.5", std::string(64, 'a'), std::nullopt, std::nullopt, std::nullopt, "f",
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t row = 0; row < rows.Count(); ++row) {
        for (std::size_t column = 0; column < expected[row].size(); ++column) {
            EXPECT_EQ(rows.Field(row, column), expected[row][column]) << "row " << row << ", column " << column;
        }
    }
}

TEST_F(RecordStoreTest, StoresNamesAsGivenWhateverTheyHold) {
    Connection connection = WithTables();
    // Quotes, a semicolon, an SQL comment marker, backslashes and non-ASCII letters; each name
    // must come back unchanged, and the later queries still finding device_record show none of it
    // ran as SQL.
    const std::string station = "Linie 3 'Süd'; DROP TABLE device_record; -- \\ \"Ωmega\"";
    records::DeviceRecord record = Download(At(2, 8));
    record.port = "usb:A'B;C\\D";
    record.file = "C:\\Firmware\\Gerät 'neu'.bin";
    record.serial = records::SerialUse{"Pool \"Ä\"; '\\x'", 7, true, false};
    records::DeviceRecord badName = Download(At(2, 9));
    badName.file = "/fw/\xFF\xFE.bin";  // a Linux file name is any bytes
    ASSERT_TRUE(InsertRecords(connection, station, std::vector<StationRecord>{{1, record}, {2, badName}}).Ok());

    const Rows rows = Query(connection, "SELECT station, port, file, serial_pool FROM device_record ORDER BY seq");
    ASSERT_EQ(rows.Count(), 2u);
    EXPECT_EQ(rows.Text(0, 0), station);
    EXPECT_EQ(rows.Text(0, 1), record.port);
    EXPECT_EQ(rows.Text(0, 2), record.file);
    EXPECT_EQ(rows.Text(0, 3), record.serial->pool);
    // The two bytes that aren't valid UTF-8 come back as one three-byte replacement sequence each,
    // while the rest of the name is kept.
    EXPECT_EQ(rows.Text(1, 2), "/fw/\xEF\xBF\xBD\xEF\xBF\xBD.bin");
    // Found again by the station's name as given.
    EXPECT_EQ(Query(connection, "SELECT count(*) FROM device_record WHERE station = $1", {station}).Text(0, 0), "2");
}

// More records than the values one statement can take.
TEST_F(RecordStoreTest, StoresABatchLargerThanOneStatementHolds) {
    Connection connection = WithTables();
    // 7000 records exceed what one statement takes, so the batch must be split; the distinct
    // count, min and max of seq show none was lost or doubled between statements.
    const Answer answer = InsertRecords(connection, "line-1", Numbered(1, 7000));
    ASSERT_TRUE(answer.Ok()) << answer.reason;
    const Rows rows = Query(connection, "SELECT count(DISTINCT seq), min(seq), max(seq) FROM device_record");
    EXPECT_EQ(rows.Text(0, 0), "7000");
    EXPECT_EQ(rows.Text(0, 1), "1");
    EXPECT_EQ(rows.Text(0, 2), "7000");
}

TEST_F(RecordStoreTest, ABatchRefusedAnywhereStoresNothing) {
    Connection connection = WithTables();
    // A rule of this test's own that the last record of the batch breaks,
    // in a statement after the first.
    Query(connection, "ALTER TABLE device_record ADD CONSTRAINT test_refuses CHECK (port <> 'refused')");
    // 5000 records, so the refused last one lands in a statement after the first, as the comment
    // above requires.
    std::vector<StationRecord> batch = Numbered(1, 5000);
    batch.back().record.port = "refused";
    const Answer answer = InsertRecords(connection, "line-1", batch);
    EXPECT_EQ(answer.outcome, Outcome::Refused);
    // 23514 is PostgreSQL's check-violation state, raised here by the test_refuses constraint.
    EXPECT_EQ(answer.sqlState, "23514");
    // Zero rows means the statements before the refused one were rolled back with it.
    EXPECT_EQ(Count(connection), "0");
    // The connection goes on after the rollback.
    batch.pop_back();
    EXPECT_TRUE(InsertRecords(connection, "line-1", batch).Ok());
    // The same batch without its refused record goes in whole on the same connection: 5000 - 1 =
    // 4999 rows.
    EXPECT_EQ(Count(connection), "4999");
}

TEST_F(RecordStoreTest, FindsTheNumberAChipWasGivenInItsPool) {
    Connection connection = WithTables();
    const auto device = [](int minute, const std::string& chip, const std::string& pool, std::int64_t number,
                           bool used) {
        records::DeviceRecord record = Download(At(3, 10, minute));
        record.operation = "rom";
        record.chipId = chip;
        record.serial = records::SerialUse{pool, number, used, false};
        return record;
    };
    ASSERT_TRUE(InsertRecords(connection, "line-1",
                              std::vector<StationRecord>{
                                  {1, device(1, "00aa11bb", "main", 500, true)},
                                  {2, device(2, "00aa11bb", "other", 9, true)},
                                  {3, device(3, "ffee0001", "main", 501, false)},
                              })
                    .Ok());
    // Chip IDs match regardless of case and only within the named pool, and only a used number is
    // found; the void 501, an unknown chip and an unknown pool each give nullopt.
    const struct {
        std::string pool;
        std::string chip;
        std::optional<std::int64_t> serial;
    } cases[] = {
        {"main", "00aa11bb", 500},          {"main", "00AA11BB", 500},           // as a chip ID may be typed
        {"other", "00aa11bb", 9},           {"main", "ffee0001", std::nullopt},  // its number was spent, never used
        {"main", "12345678", std::nullopt}, {"none", "00aa11bb", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool + " " + c.chip);
        // Starts at -1, a value no case expects, so a call that left serial untouched would fail
        // the check.
        std::optional<std::int64_t> serial = -1;
        EXPECT_TRUE(UsedSerialOfChip(connection, c.pool, c.chip, serial).Ok());
        EXPECT_EQ(serial, c.serial);
    }
}

}  // namespace
}  // namespace veltra::database
