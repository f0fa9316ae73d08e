// From what the user gives (arguments, a word list) to the domains to check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorquel::cli {

// One name as read, in UTF-8.
struct InputName {
    std::string text;
    // Empty when the name reads as text; else why it cannot be checked (its
    // bytes are neither UTF-8 nor GBK; text then shows them as U+FFFD).
    std::string unreadable;
};

// A word list's lines: UTF-8 when the whole content is valid UTF-8 (a byte
// order mark is dropped), else GBK. Lines end at LF or CRLF; blanks around a
// name, blank lines and lines starting with '#' are skipped. A line that is
// not valid in the file's encoding is kept, marked unreadable.
std::vector<InputName> ReadNameList(std::string_view content);

// One name given as an argument: UTF-8, or GBK when it is not UTF-8.
InputName ReadNameArgument(std::string_view argument);

// One domain to check, in input order.
struct DomainRow {
    std::string domain;  // name + suffix, as given
    std::string name;    // the second-level name (UTF-8)
    std::string suffix;  // with its dot, lower case; empty when unknown
    // Empty when the domain can be checked; else why not (it is never sent).
    std::string invalid;
};

// A name with a dot is a full domain: its longest known suffix (letter case
// ignored) splits it, and the rest must be one valid label. A bare name is
// checked under each of the suffixes. The label validator is the engine's.
std::vector<DomainRow> ExpandNames(const std::vector<InputName>& names,
                                   const std::vector<std::string>& suffixes);

}  // namespace vorquel::cli
