// Reading RDAP answers, with bodies shaped as RFC 9083 and the registries write them.
#include "availability/rdap_reader.h"

#include <gtest/gtest.h>

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;

// A registered domain, as a thin registry answers for it.
constexpr const char* kRegistered = R"({
  "objectClassName": "domain",
  "handle": "2138514_DOMAIN_COM-VRSN",
  "ldhName": "GOOGLE.COM",
  "status": ["client delete prohibited", "client transfer prohibited",
             "server delete prohibited", "server transfer prohibited"],
  "events": [{"eventAction": "registration", "eventDate": "1997-09-15T04:00:00Z"},
             {"eventAction": "expiration", "eventDate": "2028-09-14T04:00:00Z"}],
  "nameservers": [{"objectClassName": "nameserver", "ldhName": "NS1.GOOGLE.COM"}],
  "secureDNS": {"delegationSigned": false},
  "rdapConformance": ["rdap_level_0", "icann_rdap_response_profile_1"],
  "notices": [{"title": "Terms of Use", "description": ["Service subject to Terms of Use."]}]
})";

// An error object (RFC 9083 section 6) for a name the registry does not hold.
constexpr const char* kNotFound = R"({
  "errorCode": 404,
  "title": "Not Found",
  "description": ["The requested domain was not found in the registry database."],
  "rdapConformance": ["rdap_level_0"],
  "notices": [{"title": "Terms of Use",
               "description": ["Copyright (c) the registry. All rights reserved."]}]
})";

// The reason must come from the description text: the errorCode and the title match kNotFound, yet
// the Reserved row expects Verdict::Taken with the reason "reserved".
constexpr const char* kReserved = R"({
  "errorCode": 404,
  "title": "Not Found",
  "description": ["This name is reserved by the registry."]
})";

// The title here is not "Not Found" and only the description carries "not available for
// registration". The row for this body still expects Verdict::Taken with the reason "reserved", so
// that wording also counts as a hold.
constexpr const char* kNotForRegistration = R"({
  "errorCode": 404,
  "title": "Domain Not Available For Registration",
  "description": ["The requested name is not available for registration."]
})";

// A registry's answer for a name it holds back (captured from a real server).
constexpr const char* kRegistryReserved = R"({
  "rdapConformance": ["rdap_level_0", "icann_rdap_response_profile_1",
                      "icann_rdap_technical_implementation_guide_1", "redacted"],
  "errorCode": 404,
  "title": "Not Found",
  "description": ["Domain Name: jailbreaks.fun", "This name is not available for registration:",
                  "Registry Reserved"]
})";

// One row of the table. status, body and contentType make up the HTTP answer, and domain is the
// name that was asked. verdict and reason are the expected result, and detailPart only has to
// occur somewhere in Evidence::detail. contentType defaults to the RDAP media type, so most rows
// leave it out. An empty string stands for an answer that sends no type at all.
struct ReadCase {
    const char* label;
    long status;
    const char* body;
    const char* domain;
    Verdict verdict;
    const char* reason;
    const char* detailPart;
    const char* contentType = "application/rdap+json";
};

// GoogleTest calls this overload when it prints a parameter in a failure message. Printing just
// the label keeps a failing row readable.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.label;
}

class RdapReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RdapReading, GivesTheVerdictTheAnswerProves) {
    const ReadCase& c = GetParam();
    Evidence e = ReadRdapAnswer({c.status, c.body, std::nullopt, c.contentType}, c.domain,
                                std::chrono::system_clock::now());
    // The reason and the detail are streamed with the verdict, so a wrong verdict also shows what
    // the reader thought.
    EXPECT_EQ(e.verdict, c.verdict) << ReasonWords(e) << " / " << e.detail;
    EXPECT_EQ(e.layer, Layer::Rdap);
    EXPECT_EQ(ReasonWords(e), c.reason);
    // Only a part of the detail is pinned, which leaves the reader free to word the rest.
    EXPECT_NE(e.detail.find(c.detailPart), std::string::npos) << e.detail;
    EXPECT_FALSE(e.retryAfter.has_value());
}

// The rows fix these rules. A 200 is Taken only for a domain object of the same name, letter case
// aside; any other 200 is a "bad answer". A 404 is Free for an empty body sent as RDAP, for an
// error object with a numeric 404, or for a body with rdapConformance. The same 404 type is
// case-insensitive and may carry a charset. Reserved wording makes a 404 Taken. HTML, another
// type, no type, or plain JSON is "not an RDAP answer".
INSTANTIATE_TEST_SUITE_P(
    Cases, RdapReading,
    ::testing::Values(
        ReadCase{"RegisteredWhateverTheLetterCase", 200, kRegistered, "google.com", Verdict::Taken,
                 "registered", "client transfer prohibited"},
        ReadCase{"RegisteredButAnotherName", 200, kRegistered, "google.net", Verdict::Unknown,
                 "bad answer", "200"},
        ReadCase{"OkWithoutJson", 200, "<html>It works</html>", "google.com", Verdict::Unknown,
                 "bad answer", "200"},
        ReadCase{"OkWithAnotherObject", 200,
                 R"({"objectClassName":"entity","ldhName":"google.com"})", "google.com",
                 Verdict::Unknown, "bad answer", "200"},
        ReadCase{"NotFound", 404, kNotFound, "vorquel-7q.com", Verdict::Free, "not found", "404"},
        ReadCase{"NotFoundWithoutBody", 404, "", "vorquel-7q.com", Verdict::Free, "not found",
                 "404"},
        ReadCase{"Reserved", 404, kReserved, "example.com", Verdict::Taken, "reserved",
                 "reserved by the registry"},
        ReadCase{"NotAvailableForRegistration", 404, kNotForRegistration, "nic.com", Verdict::Taken,
                 "reserved", "not available for registration"},
        ReadCase{"NotFoundInPlainJsonWithCharset", 404, kNotFound, "vorquel-7q.com", Verdict::Free,
                 "not found", "404", "Application/JSON; charset=utf-8"},
        ReadCase{"NotFoundWithConformanceButNoErrorCode", 404,
                 R"({"rdapConformance":["rdap_level_0"],"title":"Not Found"})", "vorquel-7q.com",
                 Verdict::Free, "not found", "404"},
        ReadCase{"ReservedAsARegistryWritesIt", 404, kRegistryReserved, "jailbreaks.fun",
                 Verdict::Taken, "reserved", "Registry Reserved"},
        ReadCase{"NotFoundPageThatIsNoRdap", 404, "<html><h1>404 Not Found</h1></html>",
                 "vorquel-7q.com", Verdict::Unknown, "not an RDAP answer", "text/html",
                 "text/html; charset=iso-8859-1"},
        ReadCase{"EmptyNotFoundOfAnotherType", 404, "", "vorquel-7q.com", Verdict::Unknown,
                 "not an RDAP answer", "text/plain", "text/plain"},
        ReadCase{"EmptyNotFoundWithoutType", 404, "", "vorquel-7q.com", Verdict::Unknown,
                 "not an RDAP answer", "404", ""},
        ReadCase{"GatewayNotFoundInJson", 404, R"({"message":"Not Found"})", "vorquel-7q.com",
                 Verdict::Unknown, "not an RDAP answer", "no RDAP error object",
                 "application/json"},
        ReadCase{"HtmlSentAsRdap", 404, "<html><h1>404 Not Found</h1></html>", "vorquel-7q.com",
                 Verdict::Unknown, "not an RDAP answer", "no RDAP error object"},
        ReadCase{"NotFoundWithTheCodeAsText", 404, R"({"errorCode":"404","title":"Not Found"})",
                 "vorquel-7q.com", Verdict::Unknown, "bad answer", "errorCode"},
        ReadCase{"NotFoundWithAnotherErrorCode", 404, R"({"errorCode":500,"title":"Oops"})",
                 "vorquel-7q.com", Verdict::Unknown, "bad answer", "errorCode"},
        ReadCase{"ServerError", 503, "", "google.com", Verdict::Unknown, "server error",
                 "HTTP 503"},
        ReadCase{"BadRequest", 400, R"({"errorCode":400,"title":"Bad Request"})", "google.com",
                 Verdict::Unknown, "bad request", "HTTP 400"},
        ReadCase{"RedirectNotFollowed", 301, "", "google.com", Verdict::Unknown,
                 "unexpected answer", "HTTP 301"}),
    [](const auto& info) { return std::string(info.param.label); });

// A fixed clock lets the HTTP-date forms of Retry-After turn into exact waits.
TEST(RdapReading, RateLimitCarriesTheRequestedWait) {
    const auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 GMT
    // Each case pairs a Retry-After header as sent with the wait the evidence must carry. nullopt
    // means the header gives no usable wait.
    struct Case {
        const char* retryAfter;
        std::optional<Clock::duration> wait;
    } cases[] = {
        {"30", 30s},
        {" 5 ", 5s},
        {"Tue, 14 Nov 2023 22:14:50 GMT", 90s},  // a date 90 s ahead
        {"Mon, 13 Nov 2023 00:00:00 GMT", 0s},   // a date gone by
        {"99999999999999999999", 1h},            // capped
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    // The rows show that delta-seconds may have spaces around them, a date already past yields
    // zero, and a huge count is cut to one hour. Text that is neither a number nor a date gives no
    // wait.
    for (const Case& c : cases) {
        // Each case sends the same 429 body, so only the header changes the result.
        Evidence e = ReadRdapAnswer({429, R"({"errorCode":429,"title":"Too Many Requests"})",
                                     std::string(c.retryAfter), "application/rdap+json"},
                                    "google.com", now);
        EXPECT_EQ(e.verdict, Verdict::Unknown) << c.retryAfter;
        EXPECT_EQ(ReasonWords(e), "rate limited") << c.retryAfter;
        EXPECT_EQ(e.retryAfter, c.wait) << c.retryAfter;
    }
    // A 429 with no header and no body is still "rate limited", just without a wait.
    Evidence without =
        ReadRdapAnswer({429, "", std::nullopt, "application/rdap+json"}, "google.com", now);
    EXPECT_EQ(ReasonWords(without), "rate limited");
    EXPECT_FALSE(without.retryAfter.has_value());
}

}  // namespace
}  // namespace vorquel::availability
