#include "service/page.h"

#include "protocol/check_form.h"
#include "runtime/gbk.h"
#include "service/label.h"

namespace vorquel::checkd {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The domain as a query value of the registration link (bytes outside the
// unreserved set percent-encoded), so the link itself never repeats "=>".
std::string PercentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

struct PageTexts {
    std::string head, freeHeading, noneFree, takenHeading, taken, unknown, invalid, noSuffix, tail;
};

const PageTexts& Texts() {
    static const PageTexts texts{
        Utf8ToGbk("<!DOCTYPE html>\n<html>\n<head>\n"
                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\">\n"
                  "<title>域名查询结果</title>\n</head>\n<body>\n"),
        Utf8ToGbk("<h2>可以注册的域名</h2>\n"),
        Utf8ToGbk("<p>没有可以注册的域名。</p>\n"),
        "<h2>" + std::string(protocol::kTakenListHeading) + "</h2>\n",
        Utf8ToGbk("已被注册"),
        Utf8ToGbk("检测超时或无法确定"),
        Utf8ToGbk("名称无效，未检测"),
        Utf8ToGbk("<p>没有选择域名后缀。</p>\n"),
        Utf8ToGbk("</body>\n</html>\n"),
    };
    return texts;
}

}  // namespace

const std::string& AvailabilityMarker() {
    static const std::string marker(protocol::kAvailabilityMarker);
    return marker;
}

const std::string& TakenHeading() {
    static const std::string heading(protocol::kTakenListHeading);
    return heading;
}

std::string EscapeGbkHtml(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&#39;";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x40 &&
                   static_cast<unsigned char>(text[i + 1]) != 0x7F &&
                   static_cast<unsigned char>(text[i + 1]) != 0xFF) {
            out.append(text.substr(i, 2));
            ++i;
        } else {
            out.push_back('?');
        }
    }
    return out;
}

std::string WriteCheckPage(std::string_view name, const std::vector<std::string>& suffixes,
                           const std::vector<Availability>& answers) {
    const PageTexts& t = Texts();
    const bool checkable = IsDomainLabel(name);
    auto answerAt = [&](std::size_t i) {
        Availability a = i < answers.size() ? answers[i] : Availability::Unknown;
        return a == Availability::Free && !checkable ? Availability::Unknown : a;
    };

    std::string page = t.head;
    page += t.freeHeading;
    std::size_t freeCount = 0;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        if (answerAt(i) != Availability::Free) {
            continue;
        }
        if (freeCount++ == 0) {
            page += "<ul>\n";
        }
        // A checkable name holds no byte that HTML or the link would need to escape.
        std::string domain = std::string(name) + suffixes[i];
        page += "<li>" + domain + std::string(protocol::kEntryEnd) +
                " <a href=\"/whois/register?domain=" + PercentEncode(domain) + "\">" +
                AvailabilityMarker() + "</a></li>\n";
    }
    page += freeCount > 0 ? std::string("</ul>\n") : t.noneFree;

    page += t.takenHeading;
    if (suffixes.empty()) {
        page += t.noSuffix;
    }
    std::string shownName = EscapeGbkHtml(name);
    bool opened = false;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        Availability a = answerAt(i);
        if (a == Availability::Free) {
            continue;
        }
        if (!opened) {
            page += "<ul>\n";
            opened = true;
        }
        const std::string& why = !checkable                 ? t.invalid
                                 : a == Availability::Taken ? t.taken
                                                            : t.unknown;
        page += "<li>" + shownName + EscapeGbkHtml(suffixes[i]) + " " + why + "</li>\n";
    }
    if (opened) {
        page += "</ul>\n";
    }
    page += t.tail;
    return page;
}

}  // namespace vorquel::checkd
