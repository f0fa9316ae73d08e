// The answer page of one check form: GBK HTML that the window program reads by
// plain byte search.
//
// Before the taken-list heading the page holds, per free domain in the order
// given, the name exactly as it came, the suffix and "=>", followed by a link
// whose text is the availability marker. Nothing else before the heading has
// the shape name+suffix+"=>", and a page with nothing free carries no marker
// at all. After the heading come the taken and the unchecked domains, each
// with a few words on why ("已被注册 (DNS)", "检测超时或无法确定 (限速)").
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
// A Free answer for a name that the label validator rejects is written as unchecked.
std::string WriteCheckPage(std::string_view name, const std::vector<std::string>& suffixes,
                           const std::vector<Evidence>& answers);

// The words after a taken or unchecked domain, in UTF-8: "已被注册 (DNS)",
// "检测超时或无法确定 (限速)"; the bare verdict when the reason is not one
// the page knows.
std::string ReasonText(const Evidence& evidence);

// The bytes of text with '&', '<', '>', '"' and '\'' written as entities,
// ASCII control bytes and bytes that do not form a GBK character as '?'.
std::string EscapeGbkHtml(std::string_view text);

}  // namespace vorquel::checkd
