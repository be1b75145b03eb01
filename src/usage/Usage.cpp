#include "usage/Usage.h"

#include <cctype>

namespace veltra::usage {
namespace {

// The lines of a text kept in --help's lines, without their line breaks.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A form's words, a bracketed group whole: "[--eeprom | --keep-eeprom
// [--backup-dir DIR]]" is one, never broken across two lines.
std::vector<std::string_view> Groups(std::string_view form) {
    std::vector<std::string_view> groups;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= form.size(); ++i) {
        if (i == form.size() || (form[i] == ' ' && depth == 0)) {
            if (i > start) groups.push_back(form.substr(start, i - start));
            start = i + 1;
        } else if (form[i] == '[') {
            ++depth;
        } else if (form[i] == ']') {
            --depth;
        }
    }
    return groups;
}

std::string Synopsis(const Usage& usage) {
    const std::string lead = "usage: ";
    const std::string indent(lead.size() + usage.program.size() + 1, ' ');
    std::string text;
    for (std::size_t i = 0; i < usage.forms.size(); ++i) {
        std::string line = (i == 0 ? lead : std::string(lead.size(), ' ')) + std::string(usage.program);
        for (const std::string_view group : Groups(usage.forms[i])) {
            if (line.size() + 1 + group.size() > kHelpWidth) {
                text += line + '\n';
                line = indent + std::string(group);
            } else {
                line += ' ';
                line += group;
            }
        }
        text += line + '\n';
    }
    return text;
}

// A head of its own and an indented text, its first line beside the head
// when there is room.
std::string Entry(std::string head, std::string_view body, std::size_t column, std::size_t gap) {
    const std::string indent(column, ' ');
    if (head.size() + gap <= column) {
        head.resize(column, ' ');
    } else {
        head += '\n' + indent;
    }
    std::string text = head;
    bool first = true;
    for (const std::string_view line : Lines(body)) {
        if (!first) text += indent;
        text += line;
        text += '\n';
        first = false;
    }
    return text;
}

std::string OptionHead(const OptionText& option) {
    std::string head = "  ";
    head += option.name;
    if (!option.value.empty()) {
        head += ' ';
        head += option.value;
    }
    return head;
}

// Text as roff reads it: a backslash is its escape, and a hyphen a hyphen
// that may break (an option's dashes must stay minus signs).
std::string Chars(std::string_view text) {
    std::string roff;
    for (const char c : text) {
        if (c == '\\') {
            roff += "\\e";
        } else if (c == '-') {
            roff += "\\-";
        } else {
            roff += c;
        }
    }
    return roff;
}

// A line of text, which roff would read as a request when it began with a
// period or an apostrophe.
std::string Line(std::string roff) {
    if (!roff.empty() && (roff.front() == '.' || roff.front() == '\'')) roff.insert(0, "\\&");
    return roff;
}

std::string Escaped(std::string_view text) { return Line(Chars(text)); }

// Text in a font of its own, then the roman font again.
std::string InFont(char font, std::string_view text) {
    std::string roff = "\\f";
    roff += font;
    roff += Chars(text);
    roff += "\\fR";
    return roff;
}

std::string Bold(std::string_view text) { return InFont('B', text); }
std::string Italic(std::string_view text) { return InFont('I', text); }

// A form of the synopsis with its options in bold and the values to fill
// in (the words in capitals) in italics; a bracketed group is kept on one
// line, as --help keeps it.
std::string FormRoff(std::string_view form) {
    const auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == ':' || c == '_';
    };
    std::string roff;
    int depth = 0;
    std::size_t i = 0;
    while (i < form.size()) {
        if (!wordChar(form[i])) {
            if (form[i] == '[') ++depth;
            if (form[i] == ']') --depth;
            roff += form[i] == ' ' && depth > 0 ? "\\ " : Chars(form.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < form.size() && wordChar(form[end])) ++end;
        const std::string_view word = form.substr(i, end - i);
        bool capitals = false;
        bool small = false;
        for (const char c : word) {
            capitals = capitals || std::isupper(static_cast<unsigned char>(c)) != 0;
            small = small || std::islower(static_cast<unsigned char>(c)) != 0;
        }
        if (word.front() == '-') {
            roff += Bold(word);
        } else if (capitals && !small) {
            roff += Italic(word);
        } else {
            roff += Chars(word);
        }
        i = end;
    }
    return Line(roff);
}

// Paragraphs kept in --help's lines, an empty line between two.
std::string Paragraphs(std::string_view text) {
    const std::vector<std::string_view> lines = Lines(text);
    std::string roff;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            roff += ".PP\n";
            continue;
        }
        roff += Escaped(lines[i]);
        // roff takes a period at the end of a line for the end of a sentence
        // and widens the space after it; unless a capital letter follows, it
        // ends an abbreviation ("i.e.").
        const bool abbreviation = i + 1 < lines.size() && !lines[i + 1].empty() &&
                                  std::isupper(static_cast<unsigned char>(lines[i + 1].front())) == 0;
        if (lines[i].back() == '.' && abbreviation) roff += "\\&";
        roff += '\n';
    }
    return roff;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

std::string HelpText(const Usage& usage) {
    std::string text = Synopsis(usage);
    text += usage.description;
    text += '\n';
    for (const OptionText& option : usage.options) {
        text += Entry(OptionHead(option), option.help, usage.helpColumn, usage.helpGap);
    }
    if (!usage.notes.empty()) {
        text += '\n';
        text += usage.notes;
    }
    if (!usage.exits.empty()) {
        text += "\nExit codes:\n";
        for (const ExitText& exit : usage.exits) {
            std::string head = "  ";
            head += std::to_string(exit.code);
            text += Entry(head, exit.meaning, 6, 2);
        }
        text += usage.exitNotes;
    }
    return text;
}

std::string ManPage(const Usage& usage, std::string_view source) {
    std::string roff = ".\\\" Written at build time from the text of ";
    roff += usage.program;
    roff += " --help.\n.TH ";
    roff += Escaped(Upper(usage.program));
    roff += " 1 \"\" \"";
    roff += Escaped(source);
    roff += "\" \"User Commands\"\n.SH NAME\n";
    roff += Escaped(usage.program);
    roff += " \\- ";
    roff += Escaped(usage.summary);
    roff += "\n.SH SYNOPSIS\n";
    // Each form with its lines after the first indented past the program's name.
    for (const std::string_view form : usage.forms) {
        roff += ".SY ";
        roff += Chars(usage.program);
        roff += '\n';
        roff += FormRoff(form);
        roff += "\n.YS\n";
    }
    roff += ".SH DESCRIPTION\n";
    roff += Paragraphs(usage.description);
    if (!usage.notes.empty()) {
        roff += ".PP\n";
        roff += Paragraphs(usage.notes);
    }
    roff += ".SH OPTIONS\n";
    for (const OptionText& option : usage.options) {
        roff += ".TP\n";
        roff += Bold(option.name);
        if (!option.value.empty()) {
            roff += ' ';
            roff += Italic(option.value);
        }
        roff += '\n';
        roff += Paragraphs(option.help);
    }
    if (!usage.exits.empty()) {
        roff += ".SH \"EXIT STATUS\"\n";
        for (const ExitText& exit : usage.exits) {
            roff += ".TP\n.B ";
            roff += std::to_string(exit.code);
            roff += '\n';
            roff += Paragraphs(exit.meaning);
        }
        if (!usage.exitNotes.empty()) {
            roff += ".PP\n";
            roff += Paragraphs(usage.exitNotes);
        }
    }
    return roff;
}

}  // namespace veltra::usage
