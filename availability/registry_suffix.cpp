#include "availability/registry_suffix.h"

#include <idn2.h>
#include <libpsl.h>

#include <vector>

#include "availability/domain_text.h"
#include "availability/reason.h"

namespace vorquel::availability {
namespace {

// The newest list on the system (the data package's file, or libpsl's own
// copy when that is newer or missing), loaded once; nullptr when libpsl has
// neither. Lookups on it are read-only, so any thread may share it.
const psl_ctx_t* SuffixList() {
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// One label in the form the list is looked up in (lower case, A-label), or
// nullopt when it cannot be one.
std::optional<std::string> AsciiLabel(std::string_view label) {
    if (label.empty()) {
        return std::nullopt;
    }
    if (IsAscii(label)) {
        return LowerAscii(label);
    }
    std::string in(label);
    char* out = nullptr;
    // Non-transitional UTS #46 mapping lower-cases the label as a browser would.
    int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::optional<std::string> result;
    if (rc == IDN2_OK && out != nullptr) {
        result = std::string(out);
    }
    idn2_free(out);
    return result;
}

std::string UnicodeOf(const std::string& ascii) {
    char* out = nullptr;
    std::string result = ascii;
    if (idn2_to_unicode_8z8z(ascii.c_str(), &out, 0) == IDN2_OK && out != nullptr) {
        result = out;
    }
    idn2_free(out);
    return result;
}

std::vector<std::string_view> Labels(std::string_view domain) {
    std::vector<std::string_view> labels;
    for (;;) {
        std::size_t dot = domain.find('.');
        labels.push_back(domain.substr(0, dot));
        if (dot == std::string_view::npos) {
            return labels;
        }
        domain.remove_prefix(dot + 1);
    }
}

// The labels from index `first` on, joined in A-label form; nullopt when one
// of them cannot be converted.
std::optional<std::string> AsciiTail(const std::vector<std::string_view>& labels,
                                     std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < labels.size(); ++i) {
        std::optional<std::string> label = AsciiLabel(labels[i]);
        if (!label) {
            return std::nullopt;
        }
        joined += (i == first ? "" : ".") + *label;
    }
    return joined;
}

bool InList(const std::string& asciiSuffix, int type) {
    const psl_ctx_t* list = SuffixList();
    return list != nullptr &&
           psl_is_public_suffix2(list, asciiSuffix.c_str(), type | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace

std::string NotRegistrySuffixReason(std::string_view suffix) {
    if (suffix.starts_with('.')) {
        suffix.remove_prefix(1);
    }
    return ReasonWords(Reason::NotRegistrySuffix, suffix);
}

std::string SuffixListInUse() {
    const psl_ctx_t* list = SuffixList();
    if (list == nullptr) {
        return "no Public Suffix List";
    }
    if (list == psl_builtin()) {
        return "the Public Suffix List built into libpsl";
    }
    return std::string("the Public Suffix List ") + psl_dist_filename();
}

std::optional<RegistrySuffix> ToRegistrySuffix(std::string_view suffix, std::string* why) {
    std::string_view bare = suffix;
    if (bare.starts_with('.')) {
        bare.remove_prefix(1);
    }
    std::optional<std::string> ascii = AsciiTail(Labels(bare), 0);
    if (!ascii || !InList(*ascii, PSL_TYPE_ICANN)) {
        if (why != nullptr) {
            *why = NotRegistrySuffixReason(bare);
        }
        return std::nullopt;
    }
    return RegistrySuffix{"." + *ascii, "." + UnicodeOf(*ascii)};
}

DomainSplit SplitAtRegistrySuffix(std::string_view domain) {
    std::vector<std::string_view> labels = Labels(domain);
    DomainSplit split;
    std::optional<std::string> whole = AsciiTail(labels, 0);
    if (whole && InList(*whole, PSL_TYPE_ICANN)) {
        split.kind = DomainSplit::Kind::IsSuffix;
        split.suffix = "." + std::string(domain);
        return split;
    }
    // Longest first: the first tail the list names, of either section, is the suffix.
    for (std::size_t first = 1; first < labels.size(); ++first) {
        std::optional<std::string> tail = AsciiTail(labels, first);
        if (!tail || !InList(*tail, PSL_TYPE_ANY)) {
            continue;
        }
        std::size_t cut = static_cast<std::size_t>(labels[first].data() - domain.data());
        split.kind = InList(*tail, PSL_TYPE_ICANN) ? DomainSplit::Kind::Registry
                                                   : DomainSplit::Kind::PrivateSuffix;
        split.name = std::string(domain.substr(0, cut - 1));
        split.suffix = std::string(domain.substr(cut - 1));
        return split;
    }
    split.name = std::string(domain);
    return split;
}

}  // namespace vorquel::availability
