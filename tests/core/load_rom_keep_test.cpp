// veltra-load --rom at a service desk: the chip's ID told and logged, the
// data EEPROM (the device's calibration) kept in a backup file through the
// erase, and a backup written back with --restore-eeprom. veltra-load as a
// child process against the simulated bootloader of this process over a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "rombootloader/BootloaderFrames.h"
#include "sim/RomBootloaderDevice.h"
#include "support/LoadRun.h"
#include "support/RomLayout.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"
#include "production/Words.h"
#include "records/EepromBackup.h"

namespace veltra::records {
namespace {

namespace fs = std::filesystem;
using testing::kHeader;
using testing::kProgramOffset;
using testing::kRecord;
using testing::kProgramBase;
using sim::RomBootloaderDevice;
using sim::RomOptions;
using testing::Ended;
using testing::FileText;
using testing::LineFor;
using testing::Lines;
using testing::LoadToTheEnd;

// Start address of the EEPROM area: every test reads the calibration from here, and refused writes
// are placed a little past it.
constexpr std::uint32_t kEeprom = 0x4000;
// Bytes in one EEPROM backup. Restore refuses any other size, and the byte at kEeprom + kKept
// marks the first address outside the kept area.
constexpr std::size_t kKept = 1024;
// One byte of the device's factory fill. Memory that still equals it was never written by the run.
const std::string kOldByte(1, static_cast<char>(RomBootloaderDevice::kFactoryByte));

// Two program records, and EEPROM records that differ from any calibration.
std::string Image() { return testing::RomImage(kProgramOffset + 2 * kRecord); }

// Every file of the folder, by name, with its bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    // std::map keeps the names sorted, so two snapshots of the same folder compare equal with ==.
    std::map<std::string, std::string> files;
    // Lists only the top level of the folder. A temporary file left beside the backup would show
    // up here as an extra entry.
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = FileText(entry.path().string());
    }
    return files;
}

// The bootloader, with a look into the backup folder the moment the erase
// command comes: what was on the disk before anything was erased.
class WatchedRom : public sim::Personality {
public:
    // Shares the device with the test, so the test can read the chip's memory and erase counters
    // after the run while this wrapper only watches the traffic.
    WatchedRom(std::shared_ptr<RomBootloaderDevice> rom, fs::path folder)
        : rom_(std::move(rom)), folder_(std::move(folder)) {}

    // Takes the snapshot before forwarding the erase frame to the device. It therefore shows the
    // folder as it was when the erase was requested, before the chip acted on it.
    sim::Reply OnBytes(const ByteString& bytes) override {
        {
            // The mutex guards erased_ and atErase_, because AtErase may read them while OnBytes
            // runs.
            std::lock_guard lock(mutex_);
            // Only a frame equal byte for byte to the erase command counts. Only the first such
            // frame is recorded, so a later erase cannot replace the snapshot.
            if (!erased_ && bytes == rom::Command(rom::kEraseMemory)) {
                erased_ = true;
                atErase_ = FilesIn(folder_);
            }
        }
        // Forwarded outside the lock. Every frame, including the erase, still reaches the device
        // unchanged.
        return rom_->OnBytes(bytes);
    }
    // Returns a copy. It is empty when no erase frame arrived or the folder was empty at that
    // moment.
    std::map<std::string, std::string> AtErase() const {
        std::lock_guard lock(mutex_);
        return atErase_;
    }

private:
    std::shared_ptr<RomBootloaderDevice> rom_;
    fs::path folder_;
    mutable std::mutex mutex_;
    bool erased_ = false;
    std::map<std::string, std::string> atErase_;
};

class LoadRomKeep : public ::testing::Test {
protected:
    // Each test starts with an empty backups folder and a fresh image file in its own temporary
    // folder.
    void SetUp() override {
        fs::create_directory(backups_);
        std::ofstream(file_, std::ios::binary) << Image();
    }

    // --rom on `device` with the line's path as the port; FILE last unless
    // `options` restore a backup. `port`: the path.
    Ended Run(std::shared_ptr<sim::Personality> device, const std::vector<std::string>& options,
              std::string* port = nullptr) {
        // The line serves `device` over a pseudo-terminal. Its path is what veltra-load opens as
        // the port.
        const auto line = LineFor(std::move(device));
        if (port != nullptr) *port = line->Path();
        std::vector<std::string> args{"--rom", "--port", line->Path(), "--wait", "1"};
        args.insert(args.end(), options.begin(), options.end());
        // With --restore-eeprom, the backup path is that option's own argument, so the image file
        // is left off the command line.
        if (std::find(options.begin(), options.end(), "--restore-eeprom") == options.end()) args.push_back(file_);
        Ended run = LoadToTheEnd(args);
        testing::ExpectPlain(run);
        return run;
    }
    // The bytes after the header, which a good load places at kProgramBase.
    std::string Program() const { return Image().substr(kProgramOffset); }

    testing::TempFolder folder_{"veltra-rom-keep"};
    // A reference into folder_. It is valid because folder_ is declared, and so constructed,
    // before it.
    const fs::path& dir_ = folder_.Path();
    const fs::path backups_ = dir_ / "backups";
    const std::string file_ = (dir_ / "image.bin").string();
    const std::string calibration_ = RomBootloaderDevice::CalibrationPattern();
    // The chip ID in lower-case hex: the text the run prints, logs and puts into backup names.
    const std::string chipHex_ = production::LowerHex(sim::DefaultChipId());
};

TEST_F(LoadRomKeep, ChipIdIsToldAndLoggedAndTheRunGoesOnWithoutIt) {
    struct Case {
        const char* what;
        bool readProtected;
        std::string said;
        std::string logged;
        // The reason is checked both for presence and for text.
        const char* reason;  // null: no reason in the line
    };
    const Case cases[] = {
        {"readable", false, "chip ID " + chipHex_, chipHex_, nullptr},
        {"read-out protection", true, "chip ID unreadable", "", "chip ID unreadable"},
    };
    const std::string log = (dir_ / "rom.jsonl").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the log first makes the single expected line belong to this case alone.
        fs::remove(log);
        auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{.readProtected = c.readProtected});
        const Ended run = Run(rom, {"--chip-id", "0x48CD:12", "--log", log});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The whole stdout: the chip line, then the success line, with nothing between them.
        EXPECT_EQ(run.out, c.said + "\n-----Succefull------\n");
        // The program is loaded even when the chip ID cannot be read.
        EXPECT_EQ(rom->Memory(kProgramBase, Program().size()), Program());

        const auto lines = testing::LogLines(log);
        ASSERT_EQ(lines.size(), 1u);
        // The default "-" tells a missing key from an empty one. The protected case expects the
        // key to be present with an empty value.
        EXPECT_EQ(lines[0].value("chip_id", "-"), c.logged) << lines[0].dump();
        // The reason key exists only in the protected case.
        EXPECT_EQ(lines[0].contains("reason"), c.reason != nullptr) << lines[0].dump();
        EXPECT_EQ(lines[0].value("reason", ""), c.reason != nullptr ? c.reason : "");
        EXPECT_EQ(lines[0].value("exit", -1), 0);
    }
}

TEST_F(LoadRomKeep, KeptEepromIsOnTheDiskBeforeTheEraseAndBackOnTheChipAfterIt) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool keep;
        std::string nameId;  // what names the backup: the chip ID, or the port
    };
    const Case cases[] = {
        {"without --keep-eeprom the erase clears it", {}, false, ""},
        {"kept, named by the chip", {"--chip-id", "0x48CD:12", "--keep-eeprom"}, true, chipHex_},
        {"kept, named by the port", {"--keep-eeprom", "--verify"}, true, "port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recreated for each case, so a backup from an earlier case cannot satisfy a later one.
        fs::remove_all(backups_);
        fs::create_directory(backups_);
        auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{.calibration = calibration_});
        auto watched = std::make_shared<WatchedRom>(rom, backups_);
        std::vector<std::string> options = c.options;
        // --backup-dir is passed only when keeping, so the first case runs with no backup folder
        // at all.
        if (c.keep) options.insert(options.end(), {"--backup-dir", backups_.string()});
        std::string port;
        const Ended run = Run(watched, options, &port);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Every case has exactly one global erase. A kept EEPROM therefore comes back by being
        // written again after the erase, not by skipping the erase.
        EXPECT_EQ(rom->GlobalErases(), 1);
        EXPECT_EQ(rom->Memory(kProgramBase, Program().size()), Program());
        EXPECT_EQ(rom->Memory(kEeprom, kKept) == calibration_, c.keep);
        if (!c.keep) {
            // After an unkept erase the area reads as zeros, and no backup file appears.
            EXPECT_EQ(rom->Memory(kEeprom, kKept), std::string(kKept, '\0'));
            EXPECT_TRUE(FilesIn(backups_).empty());
            continue;
        }

        // For the port case, the leading slash is dropped and the other slashes become dashes. For
        // example, "/dev/pts/3" turns into "dev-pts-3".
        const std::string id =
            c.nameId == "port" ? std::regex_replace(port.substr(1), std::regex("/"), "-") : c.nameId;
        const auto files = FilesIn(backups_);
        // Exactly one file: the backup under its final name, with no partial or temporary copy
        // beside it.
        ASSERT_EQ(files.size(), 1u) << "the backup alone, no temporary file";
        const std::string name = files.begin()->first;
        // The name ends in a UTC stamp, yyyymmdd T hhmmss Z, of a year starting with 20.
        EXPECT_TRUE(std::regex_match(name, std::regex("eeprom-" + id + "-20[0-9]{6}T[0-9]{6}Z\\.bin"))) << name;
        EXPECT_EQ(files.begin()->second, calibration_);
        // The snapshot taken at the erase equals the final folder: the same single name with the
        // full calibration. So the backup was complete before anything was erased.
        EXPECT_EQ(watched->AtErase(), files) << "whole on the disk before the erase";

        const std::vector<std::string> out = Lines(run.out);
        // stdout names the full path of the kept backup.
        EXPECT_NE(std::find(out.begin(), out.end(), "EEPROM kept in " + (backups_ / name).string()), out.end())
            << run.out;
        EXPECT_EQ(out.back(), "-----Succefull------");
    }
}

TEST_F(LoadRomKeep, NothingIsErasedWhenTheEepromCannotBeKept) {
    // The image file itself, used as a --backup-dir that exists but is not a folder.
    const std::string notAFolder = (dir_ / "image.bin").string();
    struct Case {
        const char* what;
        RomOptions device;
        std::string backupDir;
        int code;
        std::string err;
    };
    // A protected chip fails with exit 1 before any backup is written. A folder that cannot take
    // the backup fails with exit 3.
    const Case cases[] = {
        {"the EEPROM cannot be read", {.readProtected = true}, backups_.string(), 1,
         "The EEPROM could not be read: nothing was erased\n"},
        {"the backup folder is missing", {}, (dir_ / "missing").string(), 3,
         "Cannot keep the EEPROM's backup eeprom-" + chipHex_ + "-"},
        {"the backup folder is a file", {}, notAFolder, 3,
         "Cannot keep the EEPROM's backup eeprom-" + chipHex_ + "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RomOptions device = c.device;
        // Each case gets a calibration, so the check below proves that the EEPROM kept it.
        device.calibration = calibration_;
        auto rom = std::make_shared<RomBootloaderDevice>(device);
        const Ended run = Run(rom, {"--chip-id", "0x48CD:12", "--keep-eeprom", "--backup-dir", c.backupDir});
        EXPECT_EQ(run.code, c.code) << run.err;
        // Only a prefix is compared, because the rest of the message holds the timestamp and the
        // system's reason.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
        EXPECT_NE(run.err.find("nothing was erased\n"), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.out).back(), "Not flashed");
        // Neither a global nor an EEPROM erase reached the device.
        EXPECT_EQ(rom->GlobalErases() + rom->EepromErases(), 0);
        EXPECT_EQ(rom->Memory(kEeprom, kKept), calibration_);
        // The first program byte still holds the factory fill, so nothing was flashed either.
        EXPECT_EQ(rom->Memory(kProgramBase, 1), kOldByte);
        // In the protected case backups_ is the target folder, and it still stays empty.
        EXPECT_TRUE(FilesIn(backups_).empty());
    }
}

// A kept EEPROM that does not go back onto the chip: the box tells how the
// backup left on the disk is written back.
TEST_F(LoadRomKeep, AnEepromNotWrittenBackTellsHowItsBackupIsRestored) {
    // The device refuses a write 0x80 bytes into the EEPROM, so writing the kept calibration back
    // fails partway.
    RomOptions device{.refuseWriteAt = kEeprom + 0x80, .calibration = calibration_};
    auto rom = std::make_shared<RomBootloaderDevice>(device);
    const Ended run = Run(rom, {"--keep-eeprom", "--backup-dir", backups_.string()});
    EXPECT_EQ(run.code, 1) << run.err;
    // The device error comes first, then the hint on how to restore the backup by hand.
    EXPECT_EQ(run.err, " data -159,part error\n"
                       "The EEPROM was not written back: its backup file remains and can be written back with "
                       "--restore-eeprom FILE\n");
    EXPECT_EQ(Lines(run.out).back(), "-----Failed------");
    // The backup file survives the failure with the full calibration.
    ASSERT_EQ(FilesIn(backups_).size(), 1u);
    EXPECT_EQ(FilesIn(backups_).begin()->second, calibration_);
}

// An earlier backup may be the only good copy of a calibration: backups of
// the same chip in the same second get names of their own.
TEST_F(LoadRomKeep, AnEarlierBackupIsNeverOverwritten) {
    // Every name the run could choose in the next two minutes is taken.
    const auto now = std::chrono::system_clock::now();
    std::map<std::string, std::string> earlier;
    // Names for every second over the next two minutes are taken, so the run's own second always
    // finds its plain name occupied.
    for (int second = 0; second < 120; ++second) {
        // With a chip ID given, the port is not part of the name, so an empty port gives the same
        // name the run builds.
        const std::string name = BackupName(chipHex_, "", now + std::chrono::seconds(second));
        earlier[name] = "earlier " + name;
        // Each file holds its own name as content, so an overwrite would show as changed bytes.
        std::ofstream(backups_ / name, std::ios::binary) << earlier[name];
    }
    auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{.calibration = calibration_});
    const Ended run =
        Run(rom, {"--chip-id", "0x48CD:12", "--keep-eeprom", "--backup-dir", backups_.string(), "--quiet"});
    EXPECT_EQ(run.code, 0) << run.err;

    auto files = FilesIn(backups_);
    // Each earlier file must keep its bytes. Removing it from `files` leaves only the file the run
    // wrote.
    for (const auto& [name, bytes] : earlier) {
        EXPECT_EQ(files[name], bytes) << name;
        files.erase(name);
    }
    ASSERT_EQ(files.size(), 1u);
    // The taken name gets the suffix -2, the first number after the plain name.
    EXPECT_TRUE(std::regex_match(files.begin()->first, std::regex("eeprom-" + chipHex_ + "-.*Z-2\\.bin")))
        << files.begin()->first;
    EXPECT_EQ(files.begin()->second, calibration_);
}

TEST_F(LoadRomKeep, AnEepromErasedAlreadyIsKeptWithAWarning) {
    // An EEPROM that holds only 0x00 bytes, as a previous erase would leave it.
    auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{.calibration = std::string(kKept, '\0')});
    const Ended run = Run(rom, {"--keep-eeprom", "--backup-dir", backups_.string()});
    // The run still succeeds. It warns, keeps the all-zero backup and goes on to the erase.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err,
              "The EEPROM holds 0x00 only: an earlier run may have erased it already. An earlier backup can be "
              "written back with --restore-eeprom\n");
    ASSERT_EQ(FilesIn(backups_).size(), 1u);
    EXPECT_EQ(FilesIn(backups_).begin()->second, std::string(kKept, '\0'));
    EXPECT_EQ(rom->GlobalErases(), 1);
}

TEST_F(LoadRomKeep, RestoreWritesTheBackupBackAndNothingElse) {
    const std::string backup = (dir_ / "eeprom-kept.bin").string();
    // A valid backup of exactly kKept bytes.
    std::ofstream(backup, std::ios::binary) << calibration_;
    const std::string log = (dir_ / "restore.jsonl").string();
    struct Case {
        const char* what;
        RomOptions device;
        int code;
        std::string last;
        bool restored;
    };
    const Case cases[] = {
        {"written back", {}, 0, "EEPROM restored", true},
        {"a write refused", {.refuseWriteAt = kEeprom + 0x100}, 1, "-----Failed------", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        auto rom = std::make_shared<RomBootloaderDevice>(c.device);
        const Ended run = Run(rom, {"--restore-eeprom", backup, "--log", log});
        EXPECT_EQ(run.code, c.code) << run.err;
        // Restore prints a single line, and nothing about a program load.
        EXPECT_EQ(run.out, c.last + "\n");
        EXPECT_EQ(rom->Memory(kEeprom, kKept) == calibration_, c.restored);
        // The byte just past the kept area is untouched, so restore writes at most kKept bytes.
        EXPECT_EQ(rom->Memory(kEeprom + kKept, 1), kOldByte);
        // Restore writes over the EEPROM without erasing anything first.
        EXPECT_EQ(rom->GlobalErases() + rom->EepromErases(), 0);
        // The device reports that it received no go command.
        EXPECT_FALSE(rom->GoReceived());

        const auto lines = testing::LogLines(log);
        ASSERT_EQ(lines.size(), 1u);
        testing::ExpectLineShape(lines[0]);
        EXPECT_EQ(lines[0].value("operation", ""), "restore-eeprom");
        EXPECT_EQ(lines[0].value("file", ""), backup);
        EXPECT_EQ(lines[0].value("size", 0), static_cast<int>(kKept));
        // The log holds the SHA-256 of the backup file's contents, the same in both cases.
        EXPECT_EQ(lines[0].value("sha256", ""), testing::Sha256Of(calibration_));
        EXPECT_EQ(lines[0].value("result", ""), c.last);
        // The log counts kKept bytes only on a full write-back, and 0 when a write is refused.
        EXPECT_EQ(lines[0].value("bytes", -1), c.restored ? static_cast<int>(kKept) : 0);
        EXPECT_EQ(lines[0].value("exit", -1), c.code);
    }
}

TEST_F(LoadRomKeep, RestoreRefusesABackupOfAnotherSizeBeforeTheLine) {
    struct Case {
        const char* what;
        // Size is ignored when exists is false.
        std::size_t size;  // 0 with no file at all
        bool exists;
        std::string err;
    };
    const std::string backup = (dir_ / "backup.bin").string();
    // Builds the size message for a given byte count.
    const auto holds = [&backup](const char* bytes) {
        return "The EEPROM backup " + backup + " holds " + bytes + " bytes; a backup of the EEPROM holds 1024\n";
    };
    const Case cases[] = {
        {"one byte short", kKept - 1, true, holds("1023")},
        {"one byte long", kKept + 1, true, holds("1025")},
        {"empty", 0, true, holds("0")},
        {"missing", 0, false, "Cannot read the EEPROM backup " + backup + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(backup);
        // Fills the file with 'x' bytes, so only its size can make it fail.
        if (c.exists) std::ofstream(backup, std::ios::binary) << std::string(c.size, 'x');
        auto rom = std::make_shared<RomBootloaderDevice>();
        // The line is kept here, rather than going through Run, so Received can be checked
        // afterwards.
        const auto line = LineFor(rom);
        const Ended run = LoadToTheEnd({"--rom", "--port", line->Path(), "--restore-eeprom", backup});
        // Every case exits with 3.
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        // The size and read checks happen before a single byte is sent to the device.
        EXPECT_TRUE(line->Received().empty()) << "nothing reached the line";
    }
}

TEST(EepromBackup, NameTellsTheChipOrThePortAndTheTimeInUtc) {
    using namespace std::chrono;
    // 999 ms past the second. The expected names show 004005, so the stamp truncates to whole
    // seconds in UTC.
    const auto at = sys_days{year{2026} / 12 / 11} + hours{0} + minutes{40} + seconds{5} + milliseconds{999};
    struct Case {
        std::string chip;
        std::string port;
        std::string name;
    };
    // A chip ID wins over the port. Otherwise the port is trimmed of leading separators, "\\.\"
    // and a trailing colon, and its slashes, inner colons and spaces become dashes. A port with
    // nothing usable, like "../..", becomes "port".
    const Case cases[] = {
        {"0017004209565434383330350", "/dev/ttyUSB0", "eeprom-0017004209565434383330350-20261211T004005Z.bin"},
        {"", "/dev/ttyUSB0", "eeprom-dev-ttyUSB0-20261211T004005Z.bin"},
        {"", "COM3:", "eeprom-COM3-20261211T004005Z.bin"},
        {"", "\\\\.\\COM12", "eeprom-COM12-20261211T004005Z.bin"},
        {"", "usb:A1B2 C3", "eeprom-usb-A1B2-C3-20261211T004005Z.bin"},
        {"", "../..", "eeprom-port-20261211T004005Z.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(BackupName(c.chip, c.port, at), c.name) << c.port;
}

TEST(EepromBackup, ANameTakenGetsTheNextNumberAndTheFileItHasStays) {
    testing::TempFolder folder("veltra-backup");
    const std::string dir = folder.Path().string();
    std::vector<std::string> paths;
    for (const char* area : {"first", "second", "third"}) {
        std::string path;
        std::string problem;
        // WriteBackup returns false on failure and explains why in `problem`. On success it puts
        // the path it wrote into `path`.
        ASSERT_TRUE(WriteBackup(dir, "eeprom-x.bin", area, path, problem)) << problem;
        paths.push_back(path);
    }
    // The first write takes the plain name. Later writes of the same name get -2, then -3.
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "/eeprom-x.bin", dir + "/eeprom-x-2.bin",
                                                dir + "/eeprom-x-3.bin"}));
    const std::map<std::string, std::string> kept{
        {"eeprom-x.bin", "first"}, {"eeprom-x-2.bin", "second"}, {"eeprom-x-3.bin", "third"}};
    // All three files hold their own bytes in full, and only these three files exist.
    EXPECT_EQ(FilesIn(folder.Path()), kept) << "each whole, and no temporary file";
}

}  // namespace
}  // namespace veltra::records
