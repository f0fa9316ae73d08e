/*
 * Builds and serves the web page's files and picks their language. On its first call, FindWebFile
 * builds both language versions of the page, putting the suffix checkboxes and preset buttons in
 * place of the @SUFFIXES@ and @PRESETS@ marks. Every call after that hands out pointers to the
 * same static files. PrefersEnglish reads an Accept-Language header, keeping the highest quality
 * seen for English and for Chinese, and its answer is the language choice FindWebFile takes.
 */
#include "service/web_page.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "availability/domain_text.h"
#include "cli/suffix_presets.h"
#include "protocol/check_form.h"
#include "service/web_files.h"

namespace vorquel::checkd {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Drops only spaces and tabs from both ends.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Escapes text for a value inside double quotes: &, " and < become entities, while other
// characters, > and single quotes included, pass unchanged.
std::string EscapedAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Replaces only the first occurrence of mark; a page without it is left unchanged.
void Fill(std::string* page, std::string_view mark, const std::string& text) {
    std::size_t at = page->find(mark);
    if (at != std::string::npos) {
        page->replace(at, mark.size(), text);
    }
}

// The page with the window's suffixes ticked, from the one table of them, and
// a button for each of the command line's fixed presets, from the same
// definition: the script ticks and types the suffixes a button names.
std::string WithSuffixes(std::string_view page) {
    std::string ticks;
    for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
        // Precondition: each suffix starts with its dot, which the value drops, so ".com.cn" gives
        // value com.cn labelled .com.cn.
        std::string_view bare = row.suffix.substr(1);
        ticks += "<label><input type=\"checkbox\" name=\"tld\" value=\"" + std::string(bare) +
                 "\" checked> " + std::string(row.suffix) + "</label>";
    }
    std::string presets;
    for (const cli::SuffixPreset& preset : cli::SuffixPresets()) {
        std::optional<std::vector<std::string>> suffixes = cli::PresetSuffixes(preset.name);
        if (!suffixes) {
            continue;  // "all" is the command line's alone
        }
        std::string list;
        for (const std::string& suffix : *suffixes) {
            // Joins the bare suffixes with commas, so .com and .net give "com,net", which serves
            // both as data-tlds and as the tooltip.
            list += (list.empty() ? "" : ",") + suffix.substr(1);
        }
        presets += "<button type=\"button\" class=\"preset\" data-preset=\"" +
                   std::string(preset.name) + "\" data-tlds=\"" + EscapedAttribute(list) +
                   "\" title=\"" + EscapedAttribute(list) + "\">" + std::string(preset.name) +
                   "</button>";
    }
    std::string out(page);
    Fill(&out, "@SUFFIXES@", ticks);
    Fill(&out, "@PRESETS@", presets);
    return out;
}

}  // namespace

const WebFile* FindWebFile(std::string_view path, bool english) {
    // These function-local statics are built once, on the first call, and C++ makes that
    // initialisation thread-safe. The WebFile views point into these strings, which live until the
    // program ends, so the returned pointers stay valid.
    static const std::string kPageZhText = WithSuffixes(web::kIndexZh);
    static const std::string kPageEnText = WithSuffixes(web::kIndexEn);
    static const WebFile kPageZh{kHtml, kPageZhText};
    static const WebFile kPageEn{kHtml, kPageEnText};
    static const WebFile kScript{"text/javascript; charset=utf-8", web::kAppJs};
    static const WebFile kStyle{"text/css; charset=utf-8", web::kAppCss};
    if (path == "/" || path == "/index.html") {
        return english ? &kPageEn : &kPageZh;
    }
    if (path == "/app.js") {
        return &kScript;
    }
    if (path == "/app.css") {
        return &kStyle;
    }
    return nullptr;
}

bool PrefersEnglish(std::string_view header) {
    double english = 0;
    double chinese = 0;
    while (!header.empty()) {
        std::size_t comma = header.find(',');
        std::string_view item = Trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        std::size_t semicolon = item.find(';');
        // Tags compare in lower case and only their primary part counts, so en-GB and EN both
        // count as en.
        std::string tag = availability::LowerAscii(Trim(item.substr(0, semicolon)));
        double quality = 1;
        if (semicolon != std::string_view::npos) {
            std::string_view parameter = Trim(item.substr(semicolon + 1));
            if (parameter.starts_with("q=")) {
                // strtod gives 0 for a value it cannot read, so a malformed q drops that language
                // to zero.
                quality = std::strtod(std::string(parameter.substr(2)).c_str(), nullptr);
            }
        }
        std::string primary = tag.substr(0, tag.find('-'));
        if (primary == "en") {
            // The highest quality among a language's tags wins: "en;q=0.2, en-US" gives English 1.
            english = std::max(english, quality);
        } else if (primary == "zh") {
            chinese = std::max(chinese, quality);
        }
    }
    // Ties go to Chinese, an empty header included. "zh-CN,zh;q=0.9,en;q=0.8" gives Chinese 1
    // against 0.8 and returns false, while "en-US,zh;q=0.5" returns true; a wildcard counts for
    // neither.
    return english > chinese;
}

}  // namespace vorquel::checkd
