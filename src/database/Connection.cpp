// What the connection is the same for with or without libpq: its rows, its
// error codes, its messages, its conninfo masked.
#include "database/Connection.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace veltra::database {
namespace {

// Stands in for every password, both in the masked conninfo and in messages.
constexpr std::string_view kMask = "*****";

// Exactly the six ASCII whitespace characters, with no dependence on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX as the byte it stands for, as libpq reads a URI's parts.
std::string PercentDecoded(std::string_view text) {
    // A '%' not followed by two hex digits is kept as it is. Example: "p%41ss" decodes to "pAss",
    // while a trailing "%4" stays "%4". The i + 2 < size test makes sure both digits exist.
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// A conninfo read the way libpq reads it: the text with the passwords masked,
// and each password as written and as meant.
struct Reading {
    std::string masked;
    // Each password is kept both as written and as decoded, so either form can be found in a
    // message.
    std::vector<std::string> secrets;

    void Secret(std::string_view written, std::string meant) {
        if (!written.empty()) secrets.emplace_back(written);
        if (!meant.empty()) secrets.push_back(std::move(meant));
    }
};

// postgresql://[user[:password]@][hosts][/dbname][?key=value&...]; the
// user's field ends at the first '@' before any '/', as libpq has it.
Reading ReadUri(std::string_view text) {
    Reading reading;
    // Only reached through ReadConninfo, which has already checked the scheme, so "://" is always
    // found.
    const std::size_t start = text.find("://") + 3;
    reading.masked = text.substr(0, start);
    std::size_t at = start;
    while (at < text.size() && text[at] != '@' && text[at] != '/') ++at;
    std::size_t hosts = start;
    if (at < text.size() && text[at] == '@') {
        const std::string_view user = text.substr(start, at - start);
        const std::size_t colon = user.find(':');
        // A password counts only when something follows the colon: in "user:@host", "user:" is
        // copied unmasked.
        if (colon != std::string_view::npos && colon + 1 < user.size()) {
            const std::string_view password = user.substr(colon + 1);
            reading.masked += user.substr(0, colon + 1);
            reading.masked += kMask;
            // Records both forms, for example "p%40ss" as written and the decoded "p@ss".
            reading.Secret(password, PercentDecoded(password));
        } else {
            reading.masked += user;
        }
        reading.masked += '@';
        hosts = at + 1;
    }
    const std::size_t query = text.find('?', hosts);
    // When there is no '?', query - hosts wraps round and substr clamps the count, so the rest of
    // the text is copied.
    reading.masked += text.substr(hosts, query - hosts);
    if (query == std::string_view::npos) return reading;
    reading.masked += '?';
    std::string_view rest = text.substr(query + 1);
    for (bool first = true;; first = false) {
        const std::size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        if (!first) reading.masked += '&';
        const std::size_t equals = pair.find('=');
        // The key is percent-decoded before it is compared, so "pass%77ord=..." is masked too. A
        // pair without '=' is copied as it stands.
        if (equals != std::string_view::npos && PercentDecoded(pair.substr(0, equals)) == "password") {
            const std::string_view password = pair.substr(equals + 1);
            reading.masked += pair.substr(0, equals + 1);
            reading.masked += kMask;
            reading.Secret(password, PercentDecoded(password));
        } else {
            reading.masked += pair;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return reading;
}

// key = value words: a value in single quotes, or up to the next space; a
// backslash takes the next character as it is, in either.
Reading ReadWords(std::string_view text) {
    // Whitespace is copied unchanged, so the masked text keeps its layout.
    Reading reading;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            reading.masked += text[i++];
            continue;
        }
        const std::size_t keyStart = i;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '=') ++i;
        const std::string_view key = text.substr(keyStart, i - keyStart);
        reading.masked += key;
        std::size_t equals = i;
        while (equals < text.size() && IsSpace(text[equals])) ++equals;
        // A key without '=' has already been copied; scanning goes on from just after it.
        if (equals >= text.size() || text[equals] != '=') continue;  // no value: libpq refuses it
        ++equals;
        while (equals < text.size() && IsSpace(text[equals])) ++equals;
        // Copies the '=' and the spaces around it, so only the value itself can be masked.
        reading.masked += text.substr(i, equals - i);
        i = equals;

        const std::size_t valueStart = i;
        std::string value;
        const bool quoted = i < text.size() && text[i] == '\'';
        if (quoted) ++i;
        while (i < text.size() && (quoted ? text[i] != '\'' : !IsSpace(text[i]))) {
            // Inside or outside quotes, a backslash makes the next character literal: 'p\'w d'
            // gives the value p'w d. The written form keeps the quotes and the backslash.
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value += text[i++];
        }
        // An unclosed quote takes the rest of the text as the value.
        if (quoted && i < text.size()) ++i;  // the closing quote
        const std::string_view written = text.substr(valueStart, i - valueStart);
        if (key == "password") {
            reading.masked += kMask;
            reading.Secret(written, std::move(value));
        } else {
            reading.masked += written;
        }
    }
    return reading;
}

Reading ReadConninfo(std::string_view conninfo) {
    if (conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://")) return ReadUri(conninfo);
    return ReadWords(conninfo);
}

// The search resumes after the inserted text, so text inside a replacement is never replaced again
// and the loop always ends.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<std::int64_t> Rows::Integer(std::size_t row, std::size_t column) const {
    const std::optional<std::string>& field = Field(row, column);
    if (!field) return std::nullopt;
    std::int64_t number = 0;
    const char* end = field->data() + field->size();
    // from_chars refuses a leading '+', spaces and values outside 64 bits. An empty field is
    // refused explicitly by the check below.
    const auto [stop, error] = std::from_chars(field->data(), end, number);
    if (field->empty() || error != std::errc{} || stop != end) {
        throw std::runtime_error("the database gave \"" + *field + "\" where a whole number belongs");
    }
    return number;
}

std::string MaskedConninfo(std::string_view conninfo) { return ReadConninfo(conninfo).masked; }

Outcome OutcomeOfSqlState(std::string_view sqlState) {
    // "08" is a prefix test; the other three codes must match exactly, and everything else counts
    // as Refused.
    if (sqlState.starts_with("08") || sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03") {
        return Outcome::Unreachable;
    }
    return Outcome::Refused;
}

// A whitespace run that holds a newline becomes one space; other runs are kept as they are. The
// ends are then trimmed. Example: " x\n   y  z\n" becomes "x y  z".
std::string OneLine(std::string_view message) {
    std::string line;
    std::size_t i = 0;
    while (i < message.size()) {
        if (!IsSpace(message[i])) {
            line += message[i++];
            continue;
        }
        const std::size_t start = i;
        bool lineBreak = false;
        for (; i < message.size() && IsSpace(message[i]); ++i) {
            if (message[i] == '\n') lineBreak = true;
        }
        if (lineBreak) {
            line += ' ';
        } else {
            line += message.substr(start, i - start);
        }
    }
    std::size_t first = 0;
    while (first < line.size() && IsSpace(line[first])) ++first;
    line.erase(0, first);
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    return line;
}

std::string WithoutPasswords(std::string_view message, std::string_view conninfo) {
    Reading reading = ReadConninfo(conninfo);
    std::string text(message);
    // The whole conninfo is replaced first, so a quoted conninfo is masked in one piece before
    // single passwords are searched for.
    ReplaceAll(text, conninfo, reading.masked);
    // The longest first: a password as written holds the same as meant.
    std::sort(reading.secrets.begin(), reading.secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Example: a quoted password written as 'secret' contains its meant form, secret. Replacing
    // the shorter one first would leave quotes around the mask, and the written form would then no
    // longer match.
    for (const std::string& secret : reading.secrets) ReplaceAll(text, secret, kMask);
    return text;
}

}  // namespace veltra::database
