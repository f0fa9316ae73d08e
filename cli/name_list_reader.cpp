/*
 * Reads a word list line by line through a LineReader capped at kLineLimit bytes. It turns each
 * usable line into a mapped UTF-8 name and counts the lines it passes over. Next skips over-long
 * and undecodable lines itself and returns only names, so one call may use up many lines. The
 * counters feed SkippedLines and EncodingSummary, which are complete only once the list has ended.
 */
#include "cli/name_list_reader.h"

#include "availability/query_name.h"
#include "runtime/gbk.h"

namespace vorquel::cli {
namespace {

// What a list line keeps at most: a name and generous blanks around it. A
// longer line cannot hold a name and is only looked at for a '#'.
constexpr std::size_t kLineLimit = 1024;

bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string Lines(std::size_t count, std::string_view what) {
    return std::to_string(count) + (count == 1 ? " line " : " lines ") + std::string(what);
}

}  // namespace

NameListReader::NameListReader(int fd, std::string shownName, Complaint complain)
    : lines_(fd, kLineLimit), shownName_(std::move(shownName)), complain_(std::move(complain)) {}

NameListReader::NameListReader(std::string_view text, std::string shownName, Complaint complain)
    : lines_(text, kLineLimit), shownName_(std::move(shownName)), complain_(std::move(complain)) {}

bool NameListReader::Next(InputName* name) {
    Line line;
    while (NextListEntry(&lines_, &line)) {
        std::string_view text = line.text;
        // A line cut at the limit, or longer than any domain name, is counted and complained about
        // with its line number, then skipped.
        if (line.overLimit || text.size() > kMaxNameBytes) {
            ++tooLong_;
            if (complain_) {
                complain_(shownName_ + " line " + std::to_string(line.number) + ": " +
                          std::string(kReasonNameTooLong) + "; skipped");
            }
            continue;
        }
        std::string utf8;
        switch (EncodingOf(text)) {
            case NameEncoding::Utf8:
                ++utf8_;
                // Only non-ASCII UTF-8 counts toward a mix, since a plain ASCII line reads the
                // same as GBK.
                utf8NonAscii_ += IsAscii(text) ? 0 : 1;
                utf8 = std::string(text);
                break;
            case NameEncoding::Gbk:
                ++gbk_;
                utf8 = GbkToUtf8(text);
                break;
            case NameEncoding::Neither:
                // An undecodable line is only counted here, with no message of its own.
                ++skippedText_;
                continue;
        }
        *name = InputName{availability::MapNameText(utf8), {}, line.number};
        return true;
    }
    return false;
}

std::string NameListReader::Error() const {
    return lines_.Error().empty() ? std::string()
                                  : "cannot read " + shownName_ + ": " + lines_.Error();
}

std::string NameListReader::EncodingSummary() const {
    // No summary unless some line was skipped as neither, or the list holds both non-ASCII UTF-8
    // and GBK lines; too-long lines alone never produce one.
    if (skippedText_ == 0 && (utf8NonAscii_ == 0 || gbk_ == 0)) {
        return {};
    }
    std::string counts;
    auto add = [&counts](std::size_t count, std::string_view what) {
        if (count > 0) {
            counts += (counts.empty() ? "" : ", ") + Lines(count, what);
        }
    };
    add(utf8_, "UTF-8");
    add(gbk_, "GBK");
    add(skippedText_, "skipped (neither UTF-8 nor GBK)");
    std::string summary = shownName_ + ": " + counts;
    return summary;
}

}  // namespace vorquel::cli
