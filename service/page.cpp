/*
 * Builds the GBK answer page for a check form and the short reason words shown after each domain.
 * WriteCheckPage sorts the suffixes by their answers into two lists. Each entry of the free list
 * carries the marker link. Each entry of the taken-or-unchecked list carries ReasonText converted
 * to GBK. The fixed page texts come from Texts, built once; EscapeGbkHtml guards the bytes shown
 * in the second list, and PercentEncode guards the link's query value.
 */
#include "service/page.h"

#include "availability/query_name.h"
#include "protocol/check_form.h"
#include "runtime/gbk.h"

namespace vorquel::checkd {
namespace {

// Only ASCII letters, digits, '-' and '.' stay as they are; every other byte, '=' and '>' among
// them, is written by PercentEncode as %XX.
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
            // Each other byte becomes '%' and two upper-case hex digits, high nibble first: '='
            // (0x3D) gives "%3D", a GBK byte 0xB2 gives "%B2".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

struct PageTexts {
    std::string head, freeHeading, noneFree, takenHeading, invalid, noSuffix, tail;
};

const PageTexts& Texts() {
    // Built on first use and shared after; C++ makes this one-time initialisation thread-safe. The
    // UTF-8 literals are converted to GBK once, while the protocol constants go in unconverted.
    static const PageTexts texts{
        Utf8ToGbk("<!DOCTYPE html>\n<html>\n<head>\n"
                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\">\n"
                  "<title>域名查询结果</title>\n</head>\n<body>\n"),
        Utf8ToGbk("<h2>可以注册的域名</h2>\n"),
        Utf8ToGbk("<p>没有可以注册的域名。</p>\n"),
        "<h2>" + std::string(protocol::kTakenListHeading) + "</h2>\n",
        std::string(protocol::kInvalidNameWording),
        Utf8ToGbk("<p>没有选择域名后缀。</p>\n"),
        Utf8ToGbk("</body>\n</html>\n"),
    };
    return texts;
}

// Which source proved a domain taken.
std::string_view TakenBy(availability::Layer layer) {
    // Layer::None, or any value not listed, gets no tag and leaves the bare taken words.
    switch (layer) {
        case availability::Layer::Dns:
            return " (DNS)";
        case availability::Layer::Rdap:
            return " (RDAP)";
        case availability::Layer::Whois:
            return " (WHOIS)";
        case availability::Layer::Cache:
            return " (缓存)";
        case availability::Layer::Offline:
            return " (样本)";
        case availability::Layer::None:
            break;
    }
    return "";
}

// Why a domain stayed undecided, from the reason the engine or its layer
// gave; the reasons of a decided domain are never shown here.
std::string_view UndecidedBecause(availability::Reason reason) {
    using availability::Reason;
    switch (reason) {
        case Reason::RateLimited:
            return " (限速)";
        case Reason::TimedOut:
            return " (超时)";
        case Reason::NotChecked:
        case Reason::Stopped:
            return " (未检测)";
        case Reason::Unreachable:
        case Reason::ServerUnreachable:
        case Reason::ServersUnreachable:
        case Reason::NoNameServers:
            return " (无法连接)";
        case Reason::ConnectionBroken:
            return " (连接中断)";
        case Reason::RegistryUnavailable:
            return " (注册局暂停服务)";
        case Reason::UnreadableAnswer:
        case Reason::BadAnswer:
            return " (无法识别的答复)";
        case Reason::UnexpectedAnswer:
            return " (注册局答复异常)";
        case Reason::ServerError:
            return " (注册局出错)";
        case Reason::FetchError:
            return " (查询出错)";
        case Reason::NoSource:
        case Reason::NotCovered:
        case Reason::NoWhoisServer:
            return " (无查询来源)";
        case Reason::NoKnownWording:
            return " (不认识该注册局的答复)";
        case Reason::ReferralFailed:
            return " (找不到查询服务器)";
        case Reason::InvalidName:
            return " (注册局认为名称无效)";
        case Reason::NotRegistrySuffix:
            return " (不是注册局的后缀)";
        case Reason::NotRdapAnswer:
            return " (非注册局答复)";
        case Reason::RedirectOffHost:
            return " (转向其他主机)";
        case Reason::RedirectOffHttps:
            return " (转向非加密地址)";
        case Reason::BadRequest:
            return " (注册局拒绝查询)";
        case Reason::Nxdomain:
        case Reason::NoDelegation:
            return " (未委派)";
        case Reason::InternalError:
            return " (内部错误)";
        // These reasons describe a decided or cached answer, not a failure, so they add no tag and
        // only the unchecked wording shows.
        case Reason::None:
        case Reason::NotFound:
        case Reason::Registered:
        case Reason::Reserved:
        case Reason::Delegated:
        case Reason::Listed:
        case Reason::NotListed:
        case Reason::NotFoundCached:
        case Reason::RegisteredCached:
            break;
    }
    return "";
}

}  // namespace

std::string ReasonText(const Evidence& evidence) {
    // Only Taken gets the taken words. Every other verdict is worded as unchecked plus its
    // reason's tag: Unknown with TimedOut gives the unchecked wording and " (超时)". The wording is
    // converted from GBK so that the whole result is UTF-8.
    if (evidence.verdict == Verdict::Taken) {
        return "已被注册" + std::string(TakenBy(evidence.layer));
    }
    return GbkToUtf8(protocol::kUncheckedWording) + std::string(UndecidedBecause(evidence.reason));
}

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
        // Control bytes and DEL become '?', so a name cannot split the page's lines or hide bytes
        // in it.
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
                           const std::vector<Evidence>& answers) {
    const PageTexts& t = Texts();
    const bool checkable = availability::IsDomainLabel(name);
    // Gives Unknown past the end of answers, and turns Free into Unknown for an uncheckable name.
    // Both loops use it, so every suffix lands in exactly one of the two lists.
    auto answerAt = [&](std::size_t i) {
        Verdict v = i < answers.size() ? answers[i].verdict : Verdict::Unknown;
        return v == Verdict::Free && !checkable ? Verdict::Unknown : v;
    };

    std::string page = t.head;
    page += t.freeHeading;
    std::size_t freeCount = 0;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        if (answerAt(i) != Verdict::Free) {
            continue;
        }
        // The list opens only at the first free domain, so a page with none free has no empty
        // <ul>.
        if (freeCount++ == 0) {
            page += "<ul>\n";
        }
        // A checkable name holds no byte that HTML or the link would need to escape.
        std::string domain = std::string(name) + suffixes[i];
        // Name and suffix go in raw, so the entry has the bytes the form sent, followed directly
        // by kEntryEnd and then the link.
        page += "<li>" + domain + std::string(protocol::kEntryEnd) +
                " <a href=\"/whois/register?domain=" + PercentEncode(domain) + "\">" +
                AvailabilityMarker() + "</a></li>\n";
    }
    // With nothing free the noneFree paragraph stands in, and no AvailabilityMarker appears before
    // the taken heading.
    page += freeCount > 0 ? std::string("</ul>\n") : t.noneFree;

    page += t.takenHeading;
    if (suffixes.empty()) {
        page += t.noSuffix;
    }
    std::string shownName = EscapeGbkHtml(name);
    bool opened = false;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        if (answerAt(i) == Verdict::Free) {
            continue;
        }
        if (!opened) {
            page += "<ul>\n";
            opened = true;
        }
        // An uncheckable name shows the invalid-name words on every line. Otherwise the reason
        // comes from the answer, or from a default Evidence when answers runs short. It is
        // converted to GBK because ReasonText returns UTF-8.
        std::string why = !checkable           ? t.invalid
                          : i < answers.size() ? Utf8ToGbk(ReasonText(answers[i]))
                                               : Utf8ToGbk(ReasonText(Evidence{}));
        page += "<li>" + shownName + EscapeGbkHtml(suffixes[i]) + " " + why + "</li>\n";
    }
    if (opened) {
        page += "</ul>\n";
    }
    page += t.tail;
    return page;
}

}  // namespace vorquel::checkd
