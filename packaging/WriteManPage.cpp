// Writes the manual page of veltra-load, veltra-sim or veltra-records:
//   write-man-page veltra-load FILE
//   write-man-page veltra-sim FILE
//   write-man-page veltra-records FILE
// From the same tables as the program's --help, so the two never differ.
#include <cstdio>
#include <fstream>
#include <string>

#include "recordtool/RecordsCommandLine.h"
#include "sim/CommandLine.h"
#include "terminal/CommandLine.h"
#include "usage/Usage.h"

int main(int argc, char** argv) {
    const std::string program = argc == 3 ? argv[1] : "";
    const veltra::usage::Usage* usage = nullptr;
    if (program == "veltra-load") usage = &veltra::terminal::LoadUsage();
    if (program == "veltra-sim") usage = &veltra::sim::SimUsage();
    if (program == "veltra-records") usage = &veltra::recordtool::RecordsUsage();
    if (usage == nullptr) {
        std::fprintf(stderr, "usage: write-man-page veltra-load|veltra-sim|veltra-records FILE\n");
        return 64;
    }
    std::ofstream page(argv[2], std::ios::binary | std::ios::trunc);
    page << veltra::usage::ManPage(*usage, "Boot Loader Veltra " VELTRA_VERSION);
    page.close();
    if (!page) {
        std::fprintf(stderr, "write-man-page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
