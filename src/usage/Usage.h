#pragma once
// What a program says about its use, as one value: --help is printed from it
// and the manual page is written from it, so that the two say the same.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::usage {

// One option as --help and the manual page show it.
struct OptionText {
    std::string_view name;   // "--port"
    std::string_view value;  // the name of its value, "NAME"; empty when it takes none
    std::string_view help;   // what it does, in the lines --help prints, without their indent
};

// One exit status and what it means, in the lines --help prints.
struct ExitText {
    int code;
    std::string_view meaning;
};

struct Usage {
    std::string_view program;  // "veltra-load"
    std::string_view summary;  // the manual's line after the program's name
    // The ways to call it, each after the program's name on one line; --help
    // wraps them.
    std::vector<std::string_view> forms;
    // After the forms and after the options: paragraphs in --help's lines,
    // each ending with a line break.
    std::string_view description;
    std::vector<OptionText> options;
    // Where --help starts the options' texts, and the least room between an
    // option and its text on one line; an option longer puts its text on the
    // next line.
    std::size_t helpColumn = 0;
    std::size_t helpGap = 1;
    std::string_view notes;
    // The exit statuses, when the program tells them, and a paragraph after them.
    std::vector<ExitText> exits;
    std::string_view exitNotes;
};

// The width --help keeps to: an 80-column terminal.
inline constexpr std::size_t kHelpWidth = 79;

// The text of --help.
std::string HelpText(const Usage& usage);

// The manual page in section 1, in roff with the man macros; `source` goes
// into its footer ("Boot Loader Veltra 0.1").
std::string ManPage(const Usage& usage, std::string_view source);

}  // namespace veltra::usage
