// Fuzzes the text search, split, compare, bounds and number operations, and
// the GBK conversions, checking each result against a simple restatement.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "runtime/gbk.h"
#include "runtime/text.h"

namespace {

using vorquel::Text;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool EqualIgnoringAsciiCase(const Text& a, const Text& b) {
    return vorquel::CompareText(a, b, false) == 0;
}

}  // namespace

// Input layout: byte 0 and 1 give a start and a count (as signed bytes), byte 2
// its low bit ignoreCase; the rest is "t\xFF\xFFsought" (or all t).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorquel;
    if (size < 3) {
        return 0;
    }
    const int start = static_cast<std::int8_t>(data[0]);
    const int n = static_cast<std::int8_t>(data[1]);
    const bool ignoreCase = data[2] & 1;
    const Text rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t cut = rest.find("\xFF\xFF");
    const Text t = cut == Text::npos ? rest : rest.substr(0, cut);
    const Text sought = cut == Text::npos ? Text() : rest.substr(cut + 2);
    const int len = TextLength(t);

    // Search: a found position is at or after start and really holds sought;
    // a plain search agrees with std::string::find.
    const int p = FindText(t, sought, start, ignoreCase);
    Check(p == -1 || (p >= 1 && p >= start && p + TextLength(sought) - 1 <= len));
    if (p > 0) {
        const Text at = MidText(t, p, TextLength(sought));
        Check(ignoreCase ? EqualIgnoringAsciiCase(at, sought) : at == sought);
    }
    if (!ignoreCase && !sought.empty()) {
        const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
        const std::size_t q = from > t.size() ? Text::npos : t.find(sought, from);
        Check(p == (q == Text::npos ? -1 : static_cast<int>(q) + 1));
    }
    // A text that begins with sought is found at 1, in either mode.
    if (!sought.empty()) {
        Check(FindText(sought + t, sought, 1, ignoreCase) == 1);
    }
    // Comparing with and without case agrees on equal texts.
    Check(CompareText(t, sought) != 0 || EqualIgnoringAsciiCase(t, sought));
    Check((CompareText(t, sought) == 0) == (t == sought));

    // Split: joining the pieces with sep gives t back (less one trailing sep).
    const std::vector<Text> pieces = SplitText(t, sought);
    Text joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            joined += sought;
        }
        joined += pieces[i];
        Check(sought.empty() || pieces[i].find(sought) == Text::npos);
    }
    Check(t.empty() == pieces.empty());
    Check(joined == t || (!sought.empty() && joined + sought == t));

    // Bounds: every result lies inside t.
    Check(TextLength(LeftText(t, n)) == std::clamp(n, 0, len));
    Check(TextLength(RightText(t, n)) == std::clamp(n, 0, len));
    const Text mid = MidText(t, start, n);
    Check(mid.empty() ||
          t.find(mid, static_cast<std::size_t>(std::max(start, 1) - 1)) != Text::npos);
    const Text replaced = ReplaceText(t, start, n, sought);
    Check(replaced.size() <= t.size() + sought.size());

    Check(!std::isnan(ToNumber(t)));
    Check(ToText(ToByteBuffer(t)) == t.substr(0, t.find('\0')));

    // Conversions never fail, and valid text survives a round trip.
    const std::string utf8 = GbkToUtf8(t);
    const Text back = Utf8ToGbk(utf8);
    Check(utf8.find("\xEF\xBF\xBD") != std::string::npos || back == t);
    return 0;
}
