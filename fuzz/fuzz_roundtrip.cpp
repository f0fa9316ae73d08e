// Fuzzes the check exchange end to end without the network: a name goes through
// the window's form encoder, the service's form reader and page writer (with a
// free/taken/unchecked answer per ticked suffix from the input), and the
// window's page reader. The window must list exactly the domains the page
// marks free, and the service must read the very name that was typed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "availability/query_name.h"
#include "protocol/check_form.h"
#include "search/check_request.h"
#include "search/free_domains.h"
#include "service/form.h"
#include "service/page.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

// Input layout: byte 0 ticks the suffixes (bit i: table row i), bytes 1 and 2
// give two bits of answer per row (0: free, 1: taken, else unchecked); the rest
// is the name, GBK bytes as typed or read from a dictionary.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorquel;
    using availability::Evidence;
    using availability::Verdict;
    if (size < 3) {
        return 0;
    }
    const unsigned ticks = data[0];
    const unsigned answerBits = data[1] | (static_cast<unsigned>(data[2]) << 8);
    const Text name(reinterpret_cast<const char*>(data) + 3, size - 3);

    Text parameters;
    std::vector<Evidence> answers;
    std::vector<Text> expected;
    const bool checkable = availability::IsDomainLabel(name);
    for (std::size_t row = 0; row < protocol::kSuffixTable.size(); ++row) {
        if ((ticks >> row & 1u) == 0) {
            continue;
        }
        parameters += protocol::kSuffixTable[row].parameter;
        const unsigned bits = answerBits >> (2 * row) & 3u;
        Evidence answer;
        answer.verdict = bits == 0 ? Verdict::Free : bits == 1 ? Verdict::Taken : Verdict::Unknown;
        answer.reason = bits == 3 ? availability::Reason::RateLimited : availability::Reason::None;
        answers.push_back(answer);
        // The page never calls a name that is no label free.
        if (answer.verdict == Verdict::Free && checkable) {
            expected.push_back(name + std::string(protocol::kSuffixTable[row].suffix));
        }
    }

    checkd::FormParse parse = checkd::ParseCheckForm(CheckRequestBody(name, parameters));
    Check(parse.error == checkd::FormError::None);
    Check(parse.form.name == name);
    Check(parse.form.suffixes.size() == answers.size());

    const std::string page = checkd::WriteCheckPage(parse.form.name, parse.form.suffixes, answers);
    Check(FreeDomainsOnPage(name, page) == expected);
    return 0;
}
