// Which suffixes belong to a registry: the ICANN section of the Public Suffix
// List, read through libpsl. A domain splits at its longest such suffix
// (abc.com.cn is abc under com.cn, abc.co.uk is abc under co.uk). A suffix of
// the list's private section (us.com, github.io, gb.net) is run by a company
// inside a name of its own, which the parent's registry knows nothing about:
// its "not found" for NAME.us.com says nothing, so such a domain is never
// asked there. A top-level name the list does not know is no suffix at all
// (the list's "*" default rule is not used).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorquel::availability {

// "us.com is not a registry suffix" (the suffix without its leading dot).
std::string NotRegistrySuffixReason(std::string_view suffix);

// The words that follow a domain that is itself a registry suffix (co.uk).
inline constexpr std::string_view kReasonIsRegistrySuffix = "is a registry suffix, not a domain";

// Which copy of the list is in use: the system's data file, or the one built
// into libpsl when that file cannot be read.
std::string SuffixListInUse();

struct RegistrySuffix {
    std::string ascii;    // lower case A-labels with the leading dot (".xn--fiqs8s", ".co.uk")
    std::string unicode;  // the same in Unicode (".中国"); equal to ascii for an ASCII suffix
};

// A suffix as a user types it ("中国", ".CO.UK", "xn--fiqs8s"), when the list's
// ICANN section names it; nullopt otherwise, with the reason in *why.
std::optional<RegistrySuffix> ToRegistrySuffix(std::string_view suffix, std::string* why = nullptr);

// A full domain cut in two at its suffix, both parts as typed.
struct DomainSplit {
    enum class Kind {
        Registry,       // suffix is a registry suffix: the name goes to its registry
        PrivateSuffix,  // suffix is a private-section suffix: never asked
        NoSuffix,       // no suffix the list knows (suffix empty)
        IsSuffix,       // the whole domain is itself a registry suffix (name empty)
    };
    Kind kind = Kind::NoSuffix;
    std::string name;    // what stands before the suffix, without the dot
    std::string suffix;  // with its leading dot (".com.cn", ".中国", ".us.com")
};

// The longest suffix the list names, of either section, decides: a private one
// wins over the ICANN suffix it sits under.
DomainSplit SplitAtRegistrySuffix(std::string_view domain);

}  // namespace vorquel::availability
