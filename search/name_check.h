// Looking up one second-level name at the whois-check service and listing its
// free domains at the top of the result list.
#pragma once

#include "runtime/text.h"
#include "search/check_request.h"

namespace vorquel {

// The form parameters of the ticked top-level-domain boxes, in table order.
Text BuildTldParameters();

// One request for the name; every free domain the answer page reports goes to the
// top of the result list. A failed or timed-out request lists nothing. Gives
// how many of the ticked domains went unchecked: those the page says it could
// not decide, or all of them when no page came back.
int CheckName(const Text& name, const Text& parameters);

// Steps after the answer arrived: each domain FreeDomainsOnPage finds for the name
// goes to the top of the result list, so they end up in reverse table order.
void ListFreeDomains(const Text& name, const Text& page);

// "http://" + the check host + "/whois/mcheck.net". The host comes from the
// environment variable VORQUEL_CHECK_HOST (host or host:port), 127.0.0.1:8043 by default.
Text CheckUrl();

// Tests shorten the 90-second limit of a check with this; 0 restores the default.
void SetCheckTimeLimitForTesting(int seconds);

}  // namespace vorquel
