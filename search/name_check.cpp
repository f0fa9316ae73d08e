#include "search/name_check.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "http/timed_request.h"
#include "protocol/check_form.h"
#include "search/check_request.h"
#include "search/controls.h"
#include "search/free_domains.h"
#include "search/tld_table.h"

namespace vorquel {
namespace {

constexpr const char* kDefaultCheckHost = "127.0.0.1:8043";

int g_checkTimeLimit = 0;  // 0: the request's default of 90 seconds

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

Text CheckUrl() {
    const char* host = std::getenv("VORQUEL_CHECK_HOST");
    if (host == nullptr || *host == '\0') {
        host = kDefaultCheckHost;
    }
    return ConcatText({"http://", host, protocol::kCheckPath});
}

void SetCheckTimeLimitForTesting(int seconds) {
    g_checkTimeLimit = seconds;
}

int CheckName(const Text& name, const Text& parameters) {
    TimedResponse response = TimedRequestWithStatus(
        CheckUrl(), "POST", Text(), Text(), CheckRequestBody(name, parameters), g_checkTimeLimit);
    // Every ticked box adds one parameter, each starting with '&'.
    const int ticked = static_cast<int>(std::count(parameters.begin(), parameters.end(), '&'));
    // Only a 200 answer is a result page; an error page, a redirect or an empty
    // answer (failure, time-out, a body past the limit) lists nothing.
    if (response.status != 200) {
        return ticked;
    }
    const Text page = ToText(std::move(response.body));
    ListFreeDomains(name, page);
    const int unchecked = UncheckedDomainsOnPage(page);
    return unchecked < 0 ? ticked : unchecked;
}

void ListFreeDomains(const Text& name, const Text& page) {
    for (const Text& domain : FreeDomainsOnPage(name, page)) {
        InsertRow(超级列表框1, 0);
        SetCellText(超级列表框1, 0, 0, domain);
    }
}

}  // namespace vorquel
