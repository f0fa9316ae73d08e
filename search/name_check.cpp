#include "search/name_check.h"

#include <cstdlib>

#include "http/timed_request.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/tld_table.h"

namespace vorquel {
namespace {

constexpr const char* kDefaultCheckHost = "127.0.0.1:8043";
constexpr const char* kCheckPath = "/whois/mcheck.net";
// The submit field carries the GBK text 再次查询, already percent-encoded.
constexpr const char* kSubmitField = "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF";

const Text& AvailabilityMarker() {
    static const Text marker = Utf8ToGbk("立即注册");
    return marker;
}

// Everything from this heading on lists taken or unchecked domains, so only the
// part of the page before it is searched for free entries.
const Text& TakenListHeading() {
    static const Text heading = Utf8ToGbk("您选择的域名中有下列检测超时或已经被注册");
    return heading;
}

int g_checkTimeLimit = 0;  // 0: the request's default of 90 seconds

bool KeptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '*';
}

}  // namespace

Text BuildTldParameters() {
    Text parameters;
    for (const TldRow& row : TldTable) {
        if (ReadTicked(row.checkBox) == 1) {
            parameters = ConcatText({parameters, row.parameter});
        }
    }
    return parameters;
}

Text EncodeFormValue(const Text& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text encoded;
    encoded.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (KeptAsIs(c)) {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

Text CheckRequestBody(const Text& name, const Text& parameters) {
    return ConcatText({"query=", EncodeFormValue(name), kSubmitField, parameters});
}

Text CheckUrl() {
    const char* host = std::getenv("VORQUEL_CHECK_HOST");
    if (host == nullptr || *host == '\0') {
        host = kDefaultCheckHost;
    }
    return ConcatText({"http://", host, kCheckPath});
}

void SetCheckTimeLimitForTesting(int seconds) {
    g_checkTimeLimit = seconds;
}

void CheckName(const Text& name, const Text& parameters) {
    ByteBuffer response = TimedRequest(CheckUrl(), "POST", Text(), Text(),
                                       CheckRequestBody(name, parameters), g_checkTimeLimit);
    ListFreeDomains(name, ToText(response));
}

void ListFreeDomains(const Text& name, const Text& page) {
    if (FindText(page, AvailabilityMarker(), 1, true) <= 0) {
        return;
    }
    // The heading's first byte is a GBK lead byte, so keeping it can never complete a token.
    int headingAt = FindText(page, TakenListHeading(), 1, true);
    Text examined = LeftText(page, headingAt);
    for (const TldRow& row : TldTable) {
        Text token = ConcatText({name, row.token});
        if (FindText(examined, token, 1, false) > 0) {
            InsertRow(超级列表框1, 0);
            SetCellText(超级列表框1, 0, 0, ConcatText({name, row.suffix}));
        }
    }
}

}  // namespace vorquel
