#include "cli/name_input.h"

#include "availability/query_name.h"
#include "cli/check_options.h"
#include "runtime/gbk.h"
#include "runtime/line_reader.h"

namespace vorquel::cli {
namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

DomainRow Checked(std::string domain, std::string name, std::string suffix) {
    DomainRow row{std::move(domain), std::move(name), std::move(suffix), {}};
    std::string why;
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
    return IsGbkText(bytes) ? NameEncoding::Gbk : NameEncoding::Neither;
}

InputName ReadNameArgument(std::string_view argument) {
    argument = TrimBlanks(argument);
    NameEncoding encoding = EncodingOf(argument);
    if (encoding == NameEncoding::Neither) {
        return {GbkToUtf8(argument), std::string(kReasonNotText)};
    }
    std::string text = encoding == NameEncoding::Utf8 ? std::string(argument) : GbkToUtf8(argument);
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
            rows.push_back({text, text, {}, input.unreadable});
            continue;
        }
        if (text.find('.') == std::string::npos) {
            for (const std::string& suffix : suffixes) {
                rows.push_back(Checked(text + suffix, text, suffix));
            }
            continue;
        }
        // The longest known suffix: abc.com.cn is abc under .com.cn, not abc.com under .cn.
        std::string suffix;
        for (const std::string& known : KnownSuffixes()) {
            if (known.size() > suffix.size() && text.size() >= known.size() &&
                EndsWithIgnoringCase(text, known)) {
                suffix = known;
            }
        }
        if (suffix.empty()) {
            std::size_t dot = text.rfind('.');
            rows.push_back({text,
                            text.substr(0, dot),
                            {},
                            "suffix " + text.substr(dot) + " is not one that is checked"});
            continue;
        }
        rows.push_back(Checked(text, text.substr(0, text.size() - suffix.size()), suffix));
    }
    return rows;
}

}  // namespace vorquel::cli
