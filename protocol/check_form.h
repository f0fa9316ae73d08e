// The check exchange between the window program and the check service, defined
// once for both sides: the form the window posts and the page markers it reads.
//
// Every text is GBK bytes written as escapes, so that nothing depends on a
// converter at run time; the readable text stands in the comment beside it.
#pragma once

#include <array>
#include <string_view>

namespace vorquel::protocol {

// The path the form is posted to.
inline constexpr std::string_view kCheckPath = "/whois/mcheck.net";

// The form field that carries the name.
inline constexpr std::string_view kQueryField = "query";

// The submit field as the window sends it, value percent-encoded (再次查询).
inline constexpr std::string_view kSubmitField = "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF";

// The link text beside each free domain (立即注册). A page without it reports
// nothing free.
inline constexpr std::string_view kAvailabilityMarker = "\xC1\xA2\xBC\xB4\xD7\xA2\xB2\xE1";

// The heading that opens the taken and unchecked domains
// (您选择的域名中有下列检测超时或已经被注册); only the page before it lists free ones.
inline constexpr std::string_view kTakenListHeading =
    "\xC4\xFA\xD1\xA1\xD4\xF1\xB5\xC4\xD3\xF2\xC3\xFB\xD6\xD0\xD3\xD0\xCF\xC2\xC1\xD0"
    "\xBC\xEC\xB2\xE2\xB3\xAC\xCA\xB1\xBB\xF2\xD2\xD1\xBE\xAD\xB1\xBB\xD7\xA2\xB2\xE1";

// What follows name + suffix in a free entry of the page.
inline constexpr std::string_view kEntryEnd = "=>";

// How an entry after the heading words a domain that was not decided
// (检测超时或无法确定, perhaps followed by a few words in brackets on why) and
// a name that is no domain label at all (名称无效，未检测). Each stands after
// the domain and a space, at the end of its <li> entry.
inline constexpr std::string_view kUncheckedWording =
    "\xBC\xEC\xB2\xE2\xB3\xAC\xCA\xB1\xBB\xF2\xCE\xDE\xB7\xA8\xC8\xB7\xB6\xA8";
inline constexpr std::string_view kInvalidNameWording =
    "\xC3\xFB\xB3\xC6\xCE\xDE\xD0\xA7\xA3\xAC\xCE\xB4\xBC\xEC\xB2\xE2";

struct SuffixRow {
    std::string_view field;      // form field that ticks the suffix ("comcn")
    std::string_view parameter;  // the field as the window appends it ("&comcn=.com.cn")
    std::string_view suffix;     // the suffix with its leading dot (".com.cn")
    std::string_view token;      // suffix + kEntryEnd, what follows the name in a free entry
};

// The seven suffixes in their fixed order: the order of the form's fields, of
// the page's entries and of the window's search of the page.
inline constexpr std::array<SuffixRow, 7> kSuffixTable{{
    {"com", "&com=.com", ".com", ".com=>"},
    {"net", "&net=.net", ".net", ".net=>"},
    {"org", "&org=.org", ".org", ".org=>"},
    {"cn", "&cn=.cn", ".cn", ".cn=>"},
    {"comcn", "&comcn=.com.cn", ".com.cn", ".com.cn=>"},
    {"netcn", "&netcn=.net.cn", ".net.cn", ".net.cn=>"},
    {"orgcn", "&orgcn=.org.cn", ".org.cn", ".org.cn=>"},
}};

// Each row's parameter and token follow from its field and suffix; a row edited
// in one place alone does not compile.
constexpr bool RowIsConsistent(const SuffixRow& row) {
    std::string_view p = row.parameter;
    return p.size() == 2 + row.field.size() + row.suffix.size() && p[0] == '&' &&
           p.substr(1, row.field.size()) == row.field && p[1 + row.field.size()] == '=' &&
           p.substr(2 + row.field.size()) == row.suffix &&
           row.token.size() == row.suffix.size() + kEntryEnd.size() &&
           row.token.substr(0, row.suffix.size()) == row.suffix &&
           row.token.substr(row.suffix.size()) == kEntryEnd && !row.suffix.empty() &&
           row.suffix[0] == '.';
}

constexpr bool TableIsConsistent() {
    for (const SuffixRow& row : kSuffixTable) {
        if (!RowIsConsistent(row)) {
            return false;
        }
    }
    return true;
}
static_assert(TableIsConsistent());

}  // namespace vorquel::protocol
