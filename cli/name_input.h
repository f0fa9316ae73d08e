// From what the user gives (arguments, a word list) to the domains to check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::cli {

// The most bytes a name can hold: the longest domain name.
inline constexpr std::size_t kMaxNameBytes = 253;
inline constexpr std::string_view kReasonNameTooLong =
    "longer than 253 bytes, more than any domain name";
inline constexpr std::string_view kReasonNotText = "not UTF-8 or GBK text";

// One name as read, in UTF-8.
struct InputName {
    std::string text;
    // Empty when the name reads as text; else why it cannot be checked (its
    // bytes are neither UTF-8 nor GBK; text then shows them as U+FFFD).
    std::string unreadable;
    std::size_t line = 0;  // its line in a list, counting from 1; 0 for an argument
};

// How a line or argument decodes: valid UTF-8 is UTF-8, else valid GBK is
// GBK, else it is neither.
enum class NameEncoding { Utf8, Gbk, Neither };
NameEncoding EncodingOf(std::string_view bytes);

// One name given as an argument, trimmed: UTF-8, or GBK when it is not UTF-8;
// mapped as it will be checked (see availability::MapNameText).
InputName ReadNameArgument(std::string_view argument);

// One domain to check, in input order.
struct DomainRow {
    std::string domain;  // name + suffix, as given
    std::string name;    // the second-level name (UTF-8)
    std::string suffix;  // with its dot, lower case; empty when unknown
    // Empty when the domain can be checked; else why not (it is never sent).
    std::string invalid;
    // Empty unless the domain is reported unknown without asking anyone (it
    // lies under a private suffix, whose parent registry cannot answer); why.
    std::string unasked;

    bool NeverAsked() const { return !invalid.empty() || !unasked.empty(); }
};

// A name with a dot is a full domain: it splits at its registry suffix (the
// engine's, from the Public Suffix List), and the rest must be one valid
// label; under a private suffix (NAME.us.com) it is unasked, under none the
// list knows invalid. A bare name is checked under each of the suffixes. The
// label validator is the engine's.
std::vector<DomainRow> ExpandNames(const std::vector<InputName>& names,
                                   const std::vector<std::string>& suffixes);

}  // namespace vorquel::cli
