// Looking up one second-level name at the whois-check service and listing its
// free domains at the top of the result list.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// The form parameters of the ticked top-level-domain boxes, in table order.
Text BuildTldParameters();

// One request for the name; every free domain the answer page reports goes to the
// top of the result list. A failed or timed-out request lists nothing.
void CheckName(const Text& name, const Text& parameters);

// Steps after the answer arrived: when the page carries the availability marker,
// every row whose token (name + suffix + "=>") stands before the taken-list heading
// adds name + suffix at the top of the result list. Case matters in the tokens.
void ListFreeDomains(const Text& name, const Text& page);

// "http://" + the check host + "/whois/mcheck.net". The host comes from the
// environment variable VORQUEL_CHECK_HOST (host or host:port), 127.0.0.1:8043 by default.
Text CheckUrl();

// The form body for a name: its bytes percent-encoded as a browser encodes a GBK
// form field, so that no name can add or alter a field.
Text CheckRequestBody(const Text& name, const Text& parameters);

// A form value encoded byte by byte: letters, digits and "-._*" stay, a space
// becomes '+', every other byte becomes %XX.
Text EncodeFormValue(const Text& value);

// Tests shorten the 90-second limit of a check with this; 0 restores the default.
void SetCheckTimeLimitForTesting(int seconds);

}  // namespace vorquel
