/*
 * Turns a check body into a reply. The form is parsed, and the source is asked only for a valid
 * label with at least one ticked suffix. The page and a one-line log detail are built from the
 * answers, with early returns for a bad form (400) and a busy source (503).
 */
#include "service/handler.h"

#include <algorithm>

#include "availability/query_name.h"
#include "runtime/gbk.h"
#include "service/engine_source.h"
#include "service/form.h"
#include "service/page.h"

namespace vorquel::checkd {

std::string NameForLog(std::string_view gbkName) {
    return EscapeForLog(GbkToUtf8(gbkName));
}

// Builds one answer per verdict, each an Evidence whose other fields keep their defaults.
FormAnswers VerdictsOnly(const std::vector<Verdict>& verdicts) {
    FormAnswers out;
    for (Verdict v : verdicts) {
        Evidence e;
        e.verdict = v;
        out.answers.push_back(e);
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
    const bool checkable = availability::IsDomainLabel(form.name);
    std::vector<Evidence> answers;
    if (checkable && !form.suffixes.empty()) {
        FormAnswers found = source.Check(form.name, form.suffixes);
        if (found.busyRetryAfter) {
            reply.status = 503;
            reply.contentType = "text/plain; charset=us-ascii";
            reply.body = "503 Service Unavailable: too many checks at once, try again later\n";
            // Retry-After is never below 1, so a retry delay whose count is 0 is sent as 1.
            reply.retryAfter =
                std::to_string(std::max<long long>(found.busyRetryAfter->count(), 1));
            reply.logDetail = "name=\"" + NameForLog(form.name) + "\" error=busy";
            return reply;
        }
        answers = std::move(found.answers);
    }
    // When the source was not asked, answers starts empty and this gives one default Evidence per
    // suffix, so the page gets exactly one answer per suffix.
    answers.resize(form.suffixes.size());  // what the source left out stays unknown

    reply.contentType = kPageContentType;
    reply.body = WriteCheckPage(form.name, form.suffixes, answers);

    int freeCount = 0;
    std::string tlds;
    // Suffixes are joined with commas, so .com and .net give "tlds=.com,.net", and no suffix gives
    // "tlds=-".
    for (std::size_t i = 0; i < form.suffixes.size(); ++i) {
        tlds += (i == 0 ? "" : ",") + form.suffixes[i];
    }
    // An uncheckable name logs free=0 whatever the answers hold.
    if (checkable) {
        for (const Evidence& e : answers) {
            freeCount += e.verdict == Verdict::Free ? 1 : 0;
        }
    }
    reply.logDetail = "name=\"" + NameForLog(form.name) + "\" tlds=" + (tlds.empty() ? "-" : tlds) +
                      " free=" + std::to_string(freeCount);
    return reply;
}

}  // namespace vorquel::checkd
