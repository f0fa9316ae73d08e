#include "search/free_domains.h"

#include <string_view>

#include "protocol/check_form.h"

namespace vorquel {
namespace {

bool IsGbkLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

bool IsAsciiDomainByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The text cut into characters as GBK reads it: a lead byte takes the byte
// after it along, every other byte stands alone.
class GbkCharacters {
  public:
    explicit GbkCharacters(std::string_view text) : text_(text), starts_(text.size() + 1, false) {
        std::size_t i = 0;
        while (i < text.size()) {
            starts_[i] = true;
            i += IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        }
        starts_[text.size()] = true;
    }

    // True when an entry may begin at byte `at`: a character begins there, and
    // the character before it is no part of a domain name. A domain holds ASCII
    // letters, digits, '-' and '.', and GBK characters in a Chinese label, so
    // any of those before the match make it the tail of a longer domain.
    bool EntryMayStartAt(std::size_t at) const {
        if (!starts_[at]) {
            return false;
        }
        if (at == 0) {
            return true;
        }
        if (!starts_[at - 1]) {
            return false;  // a double-byte character ends right before
        }
        return !IsAsciiDomainByte(static_cast<unsigned char>(text_[at - 1]));
    }

  private:
    std::string_view text_;
    std::vector<bool> starts_;
};

}  // namespace

std::vector<Text> FreeDomainsOnPage(const Text& name, const Text& page) {
    std::vector<Text> free;
    const Text marker(protocol::kAvailabilityMarker);
    if (FindText(page, marker, 1, true) <= 0) {
        return free;
    }
    const int headingAt = FindText(page, Text(protocol::kTakenListHeading), 1, true);
    if (headingAt <= 0) {
        return free;
    }
    const std::string_view examined(page.data(), static_cast<std::size_t>(headingAt - 1));
    const GbkCharacters characters(examined);
    for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
        const Text token = ConcatText({name, row.token});
        // The first match may lie inside a longer entry; a later one may still start its own.
        for (std::size_t at = examined.find(token); at != std::string_view::npos;
             at = examined.find(token, at + 1)) {
            if (characters.EntryMayStartAt(at)) {
                free.push_back(ConcatText({name, row.suffix}));
                break;
            }
        }
    }
    return free;
}

int UncheckedDomainsOnPage(const Text& page) {
    const int headingAt = FindText(page, Text(protocol::kTakenListHeading), 1, true);
    if (headingAt <= 0) {
        return -1;
    }
    constexpr std::string_view kOpen = "<li>";
    constexpr std::string_view kClose = "</li>";
    const std::string_view rest =
        std::string_view(page.data(), page.size()).substr(static_cast<std::size_t>(headingAt - 1));
    auto endsWithWording = [](std::string_view entry, std::string_view wording) {
        return entry.size() > wording.size() && entry.ends_with(wording) &&
               entry[entry.size() - wording.size() - 1] == ' ';
    };
    int unchecked = 0;
    for (std::size_t open = rest.find(kOpen); open != std::string_view::npos;
         open = rest.find(kOpen, open + 1)) {
        const std::size_t from = open + kOpen.size();
        const std::size_t close = rest.find(kClose, from);
        if (close == std::string_view::npos) {
            break;
        }
        std::string_view entry = rest.substr(from, close - from);
        // "... 检测超时或无法确定 (限速)": the words in brackets say why.
        if (entry.ends_with(')')) {
            if (std::size_t why = entry.rfind(" ("); why != std::string_view::npos) {
                const std::string_view bare = entry.substr(0, why);
                if (endsWithWording(bare, protocol::kUncheckedWording)) {
                    entry = bare;
                }
            }
        }
        if (endsWithWording(entry, protocol::kUncheckedWording) ||
            endsWithWording(entry, protocol::kInvalidNameWording)) {
            ++unchecked;
        }
    }
    return unchecked;
}

}  // namespace vorquel
