/*
 * Turns what the user gave into rows to check. Each argument is trimmed and decoded. ExpandNames
 * then makes one DomainRow per domain, which is checked by the engine's label validator, marked
 * invalid with a reason, or marked unasked. Rows keep input order, and a bare name gives one row
 * per suffix, in the order of the suffixes.
 */
#include "cli/name_input.h"

#include "availability/domain_text.h"
#include "availability/query_name.h"
#include "availability/registry_suffix.h"
#include "runtime/gbk.h"
#include "runtime/line_reader.h"

namespace vorquel::cli {
namespace {

DomainRow Checked(std::string domain, std::string name, std::string suffix) {
    DomainRow row{std::move(domain), std::move(name), std::move(suffix), {}, {}};
    std::string why;
    // The row is invalid only when the engine's validator rejects the name; a rejection given
    // without words gets a generic reason.
    if (!availability::ToQueryLabelUtf8(row.name, &why)) {
        row.invalid = why.empty() ? "not a valid domain label" : why;
    }
    return row;
}

}  // namespace

NameEncoding EncodingOf(std::string_view bytes) {
    if (IsUtf8Text(bytes)) {
        return NameEncoding::Utf8;
    }
    // UTF-8 is tried first, so bytes that are valid as both UTF-8 and GBK are always read as
    // UTF-8.
    return IsGbkText(bytes) ? NameEncoding::Gbk : NameEncoding::Neither;
}

InputName ReadNameArgument(std::string_view argument) {
    argument = TrimBlanks(argument);
    NameEncoding encoding = EncodingOf(argument);
    if (encoding == NameEncoding::Neither) {
        // Undecodable bytes still go through GbkToUtf8 so the row has text to show, and
        // kReasonNotText keeps the name from being checked.
        return {GbkToUtf8(argument), std::string(kReasonNotText)};
    }
    std::string text = encoding == NameEncoding::Utf8 ? std::string(argument) : GbkToUtf8(argument);
    // Length is measured in UTF-8 after decoding: a GBK argument of 200 bytes, 100 two-byte
    // characters, becomes 300 bytes and is too long.
    if (text.size() > kMaxNameBytes) {
        return {std::move(text), std::string(kReasonNameTooLong)};
    }
    return {availability::MapNameText(text), {}};
}

std::vector<DomainRow> ExpandNames(const std::vector<InputName>& names,
                                   const std::vector<std::string>& suffixes) {
    std::vector<DomainRow> rows;
    for (const InputName& input : names) {
        const std::string& text = input.text;
        if (!input.unreadable.empty()) {
            // An unreadable name gives one row with no suffix and its reason as invalid, whatever
            // the suffixes are.
            rows.push_back({text, text, {}, input.unreadable, {}});
            continue;
        }
        if (text.find('.') == std::string::npos) {
            // Example: abc with the suffixes .com and .net gives abc.com and abc.net, both named
            // abc.
            for (const std::string& suffix : suffixes) {
                rows.push_back(Checked(text + suffix, text, suffix));
            }
            continue;
        }
        // The longest suffix the list names: abc.com.cn is abc under .com.cn,
        // and abc.us.com lies under the private us.com, not under .com.
        availability::DomainSplit split = availability::SplitAtRegistrySuffix(text);
        std::string suffix = availability::LowerAscii(split.suffix);
        switch (split.kind) {
            case availability::DomainSplit::Kind::Registry:
                rows.push_back(Checked(text, split.name, suffix));
                break;
            case availability::DomainSplit::Kind::PrivateSuffix:
                // Under a private suffix the name is not validated; the row is unasked, not
                // invalid.
                rows.push_back({text,
                                split.name,
                                suffix,
                                {},
                                availability::NotRegistrySuffixReason(split.suffix)});
                break;
            case availability::DomainSplit::Kind::IsSuffix:
                rows.push_back({text,
                                {},
                                {},
                                text + " " + std::string(availability::kReasonIsRegistrySuffix),
                                {}});
                break;
            case availability::DomainSplit::Kind::NoSuffix: {
                // The text holds a dot here, so dot is a valid index; the last label is named in
                // the reason.
                std::size_t dot = text.rfind('.');
                rows.push_back({text,
                                text.substr(0, dot),
                                {},
                                availability::NotRegistrySuffixReason(text.substr(dot + 1)),
                                {}});
                break;
            }
        }
    }
    return rows;
}

}  // namespace vorquel::cli
