// Fuzzes the RDAP answer reader: the first byte picks the HTTP status, the rest
// is the body. Besides the sanitizers, it checks the rule the engine relies on:
// an answer is never read as free unless it is a 404 in an RDAP media type
// whose RDAP error object (or empty body) does not say the name is reserved or
// unavailable.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "availability/rdap_reader.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string Lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// What a person reading the error object would take from it.
bool ErrorSaysUnavailable(const nlohmann::json& error) {
    std::string text;
    if (auto title = error.find("title"); title != error.end() && title->is_string()) {
        text += title->get<std::string>();
    }
    if (auto lines = error.find("description"); lines != error.end() && lines->is_array()) {
        for (const auto& line : *lines) {
            if (line.is_string()) {
                text += "\n" + line.get<std::string>();
            }
        }
    }
    text = Lowered(text);
    return text.find("reserved") != std::string::npos ||
           text.find("not available for registration") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorquel::availability;
    if (size == 0) {
        return 0;
    }
    static constexpr long kStatuses[] = {200, 404, 429, 500, 503, 301, 403, 410};
    const long status = kStatuses[data[0] % std::size(kStatuses)];
    RdapAnswer answer{status, std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                      std::nullopt, std::string()};
    if (data[0] & 0x80) {
        answer.retryAfter = answer.body.substr(0, 40);
    }
    // A registry's own media type, or a proxy's page.
    answer.contentType = (data[0] & 0x40) != 0 ? "application/rdap+json" : "text/html";
    const Evidence e = ReadRdapAnswer(answer, "example.com", std::chrono::system_clock::now());

    Check(e.layer == Layer::Rdap);
    Check(e.reason != Reason::None);
    if (e.verdict == Verdict::Free) {
        Check(status == 404);
        Check(answer.contentType == "application/rdap+json");
        const bool blank = std::all_of(answer.body.begin(), answer.body.end(),
                                       [](unsigned char c) { return std::isspace(c) != 0; });
        if (!blank) {
            const auto error = nlohmann::json::parse(answer.body, nullptr, false);
            Check(!error.is_discarded() && error.is_object());
            Check(!error.contains("objectClassName"));
            Check(error.contains("errorCode") || error.contains("rdapConformance"));
            Check(!ErrorSaysUnavailable(error));
        }
    }
    if (e.verdict == Verdict::Taken) {
        Check(status == 200 || status == 404);
    }
    if (e.retryAfter) {
        Check(status == 429);
        Check(*e.retryAfter >= Clock::duration::zero() && *e.retryAfter <= std::chrono::hours(1));
    }
    return 0;
}
