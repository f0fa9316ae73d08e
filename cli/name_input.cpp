#include "cli/name_input.h"

#include "availability/query_name.h"
#include "cli/check_options.h"
#include "runtime/gbk.h"

namespace vorquel::cli {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotText = "not UTF-8 or GBK text";

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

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

InputName FromGbk(std::string_view bytes) {
    if (IsGbkText(bytes)) {
        return {GbkToUtf8(bytes), {}};
    }
    return {GbkToUtf8(bytes), std::string(kNotText)};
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

std::vector<InputName> ReadNameList(std::string_view content) {
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());
    }
    bool utf8 = IsUtf8Text(content);
    std::vector<InputName> names;
    while (!content.empty()) {
        std::size_t nl = content.find('\n');
        std::string_view line = Trim(content.substr(0, nl));
        content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        names.push_back(utf8 ? InputName{std::string(line), {}} : FromGbk(line));
    }
    return names;
}

InputName ReadNameArgument(std::string_view argument) {
    if (IsUtf8Text(argument)) {
        return {std::string(argument), {}};
    }
    return FromGbk(argument);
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
            if (known.size() > suffix.size() && text.size() > known.size() &&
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
