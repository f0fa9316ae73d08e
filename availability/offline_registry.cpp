#include "availability/offline_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "availability/registry_file_text.h"

namespace vorquel::availability {
namespace {

void FoldAscii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::unique_ptr<OfflineRegistry> OfflineRegistry::FromText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::unordered_set<std::string> domains;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trim(line.substr(0, line.find('#')));
        if (!line.empty() && line.back() == '.') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        std::string domain(line);
        FoldAscii(domain);
        domains.insert(std::move(domain));
    }
    return std::unique_ptr<OfflineRegistry>(new OfflineRegistry(std::move(domains)));
}

std::unique_ptr<OfflineRegistry> OfflineRegistry::Load(const std::string& path,
                                                       std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open registry " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    bool failed = std::ferror(f) != 0;
    int readErrno = errno;
    std::fclose(f);
    if (failed) {
        *error = "cannot read registry " + path + ": " + std::strerror(readErrno);
        return nullptr;
    }
    if (std::string why = WhyNotRegistryText(text); !why.empty()) {
        *error = "registry " + path + " " + why;
        return nullptr;
    }
    return FromText(text);
}

Evidence OfflineRegistry::Check(const QueryLabel& label, std::string_view suffix) const {
    std::string suffixFolded(suffix);
    FoldAscii(suffixFolded);
    bool listed = domains_.contains(label.ascii + suffixFolded) ||
                  (!label.unicode.empty() && domains_.contains(label.unicode + suffixFolded));
    Evidence e;
    e.layer = Layer::Offline;
    e.verdict = listed ? Verdict::Taken : Verdict::Free;
    e.reason = listed ? "listed" : "not listed";
    e.detail = "sample registry";
    return e;
}

}  // namespace vorquel::availability
