/*
 * Maps the end of a download and the end of a ROM flashing run onto the line's one set of
 * verdicts, and maps each verdict to the exit number every front end reports.
 */
#include "production/Verdict.h"

namespace veltra::production {

// The return after the switch is reached only by a value outside the enum, and it counts as a
// plain failure, exit 1.
int ExitNumber(Verdict verdict) {
    switch (verdict) {
        case Verdict::Succeeded: return 0;
        case Verdict::Failed: return 1;
        case Verdict::NoConnection: return 2;
        case Verdict::FileProblem: return 3;
        case Verdict::PortProblem: return 4;
    }
    return 1;
}

// A file error and a missing file both become FileProblem, exit 3.
Verdict VerdictOf(const DownloadResult& result, bool portLost) {
    if (portLost) return Verdict::PortProblem;
    switch (result.verdict) {
        case DownloadVerdict::Successful: return Verdict::Succeeded;
        case DownloadVerdict::Failed: return Verdict::Failed;
        case DownloadVerdict::NoConnection: return Verdict::NoConnection;
        case DownloadVerdict::FileError:
        case DownloadVerdict::NoFile: return Verdict::FileProblem;
    }
    return Verdict::Failed;
}

// Skipped, the one outcome where nothing was written, still counts as success, exit 0.
Verdict VerdictOf(rom::FlashingOutcome outcome) {
    switch (outcome) {
        case rom::FlashingOutcome::Written: return Verdict::Succeeded;
        case rom::FlashingOutcome::Refused: return Verdict::Failed;
        case rom::FlashingOutcome::NoSync: return Verdict::NoConnection;
        case rom::FlashingOutcome::FileProblem: return Verdict::FileProblem;
        case rom::FlashingOutcome::PortProblem: return Verdict::PortProblem;
        // Something answered the synchronisation, but no ROM bootloader.
        case rom::FlashingOutcome::NotBootloader: return Verdict::NoConnection;
        // Nothing was done, as the caller chose: no failure.
        case rom::FlashingOutcome::Skipped: return Verdict::Succeeded;
    }
    return Verdict::Failed;
}

}  // namespace veltra::production
