// The answer page of one check form: GBK HTML that the window program reads by
// plain byte search.
//
// Before the taken-list heading the page holds, per free domain in the order
// given, the name exactly as it came, the suffix and "=>", followed by a link
// whose text is the availability marker. Nothing else before the heading has
// the shape name+suffix+"=>", and a page with nothing free carries no marker
// at all. After the heading come the taken and the unchecked domains.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/availability.h"

namespace vorquel::checkd {

inline constexpr char kPageContentType[] = "text/html; charset=GBK";

// GBK bytes of "立即注册" and of "您选择的域名中有下列检测超时或已经被注册".
const std::string& AvailabilityMarker();
const std::string& TakenHeading();

// name: GBK bytes as the form carried them; answers: one per suffix, same order.
// A Free answer for a name that IsDomainLabel rejects is written as unchecked.
std::string WriteCheckPage(std::string_view name, const std::vector<std::string>& suffixes,
                           const std::vector<Availability>& answers);

// The bytes of text with '&', '<', '>', '"' and '\'' written as entities,
// ASCII control bytes and bytes that do not form a GBK character as '?'.
std::string EscapeGbkHtml(std::string_view text);

}  // namespace vorquel::checkd
