#include "service/handler.h"

#include <cstdio>

#include "runtime/gbk.h"
#include "service/form.h"
#include "service/label.h"
#include "service/page.h"

namespace vorquel::checkd {

std::string NameForLog(std::string_view gbkName) {
    std::string out;
    for (char ch : GbkToUtf8(gbkName)) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

CheckReply HandleCheckBody(std::string_view body, AvailabilitySource& source) {
    CheckReply reply;
    FormParse parsed = ParseCheckForm(body);
    if (parsed.error != FormError::None) {
        reply.status = 400;
        reply.contentType = "text/plain; charset=us-ascii";
        reply.body = parsed.error == FormError::BadEscape
                         ? "400 Bad Request: the form holds a bad percent escape\n"
                         : "400 Bad Request: the form has no query field\n";
        reply.logDetail =
            parsed.error == FormError::BadEscape ? "error=bad-escape" : "error=missing-query";
        return reply;
    }
    const CheckForm& form = parsed.form;
    std::vector<Availability> answers;
    if (IsDomainLabel(form.name)) {
        answers = source.Check(form.name, form.suffixes);
    }
    answers.resize(form.suffixes.size(), Availability::Unknown);

    reply.contentType = kPageContentType;
    reply.body = WriteCheckPage(form.name, form.suffixes, answers);

    int freeCount = 0;
    std::string tlds;
    for (std::size_t i = 0; i < form.suffixes.size(); ++i) {
        tlds += (i == 0 ? "" : ",") + form.suffixes[i];
    }
    if (IsDomainLabel(form.name)) {
        for (Availability a : answers) {
            freeCount += a == Availability::Free ? 1 : 0;
        }
    }
    reply.logDetail = "name=\"" + NameForLog(form.name) + "\" tlds=" + (tlds.empty() ? "-" : tlds) +
                      " free=" + std::to_string(freeCount);
    return reply;
}

}  // namespace vorquel::checkd
