/*
 * Builds the command line of vorquel-check as one OptionTable whose handlers write into a caller's
 * CheckOptions, then parses arguments against it, with the positional words landing in names.
 * --tld values go through ParseSuffixList, which expands presets, sets the "all" flag and keeps
 * each registry suffix once by its A-label form. After parsing, the seven suffixes become the
 * default only when neither --tld nor all was given. CheckUsage builds the same table over a
 * throwaway CheckOptions only to render its help, so the help and the parser can't drift apart.
 */
#include "cli/check_options.h"

#include <algorithm>

#include "availability/domain_text.h"
#include "availability/engine_arguments.h"
#include "availability/registry_suffix.h"
#include "cli/suffix_presets.h"

namespace vorquel::cli {
namespace {

using availability::LowerAscii;

// Only spaces and tabs are stripped from both ends; a carriage return or other whitespace stays
// part of the item. For example, " com\t" becomes "com".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The match is exact and case-sensitive: "JSON" yields nullopt. FreeList has no name in this list,
// so --format can never select it.
std::optional<OutputFormat> FormatNamed(std::string_view name) {
    struct Named {
        std::string_view name;
        OutputFormat format;
    };
    static constexpr Named kFormats[] = {
        {"table", OutputFormat::Table}, {"text", OutputFormat::Text},   {"csv", OutputFormat::Csv},
        {"json", OutputFormat::Json},   {"jsonl", OutputFormat::Jsonl},
    };
    for (const Named& f : kFormats) {
        if (f.name == name) {
            return f.format;
        }
    }
    return std::nullopt;
}

}  // namespace

// The suffixes already in *suffixes are first mapped to their A-label forms, or kept as their raw
// text when conversion fails. This lets a second --tld skip what an earlier one gave. Items are
// handled left to right, and on an error the suffixes added before it stay in *suffixes.
bool ParseSuffixList(std::string_view list, std::vector<std::string>* suffixes, bool* allCovered,
                     std::string* error) {
    // The A-label forms of those already taken, so each suffix comes once.
    std::vector<std::string> taken;
    for (const std::string& suffix : *suffixes) {
        std::optional<availability::RegistrySuffix> registry =
            availability::ToRegistrySuffix(suffix);
        taken.push_back(registry ? registry->ascii : suffix);
    }
    // Duplicates are judged by A-label but stored as typed. ".中国" followed later by "xn--fiqs8s"
    // keeps only ".中国". A preset member that fails conversion is reported with the preset's name
    // before the reason; a plain item passes an empty typed, so its message is just the reason.
    auto add = [&](const std::string& suffix, std::string_view typed) {
        std::string why;
        std::optional<availability::RegistrySuffix> registry =
            availability::ToRegistrySuffix(suffix, &why);
        if (!registry) {
            *error = "--tld: " + (typed.empty() ? why : std::string(typed) + ": " + why);
            return false;
        }
        if (std::find(taken.begin(), taken.end(), registry->ascii) == taken.end()) {
            taken.push_back(registry->ascii);
            suffixes->push_back(suffix);
        }
        return true;
    };
    const std::string_view whole = list;
    // When there is no comma left, substr(0, npos) takes the whole remaining text as the last
    // item.
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view item = Trim(list.substr(0, comma));
        // A leading dot bypasses preset lookup: ".cn" is the single suffix .cn, while "cn" expands
        // the cn preset. Likewise ".all" is a suffix named all, not the flag.
        bool dotted = item.starts_with('.');
        std::string word = LowerAscii(dotted ? item.substr(1) : item);
        // This catches "", blanks only, a lone "." and the empty item left by a trailing comma:
        // "com," fails on its second item, after .com was already added.
        if (word.empty()) {
            *error = "--tld: an empty suffix in '" + std::string(whole) + "'";
            return false;
        }
        // "all" only sets the flag and adds no suffix itself, so "--tld all" alone leaves the list
        // empty.
        if (!dotted && word == kAllSuffixesPreset) {
            *allCovered = true;
        } else if (std::optional<std::vector<std::string>> preset =
                       dotted ? std::nullopt : PresetSuffixes(word)) {
            for (const std::string& suffix : *preset) {
                if (!add(suffix, word)) {
                    return false;
                }
            }
        } else if (!add("." + word, {})) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        // Dropping up to and including the comma makes the next pass start at the following item.
        list.remove_prefix(comma + 1);
    }
}

// Every handler captures the options pointer, so *options must outlive any parse with this table.
// The order of the Add calls is the order in which --help prints them.
OptionTable CheckOptionTable(CheckOptions* options) {
    OptionTable table;
    table.AddNote(
        "Usage: vorquel-check [OPTION]... [NAME]...\n"
        "Checks which domains are free to register, on the availability engine.\n"
        "\n"
        "A NAME with a suffix (abc.com, abc.com.cn) is checked as given; a bare name\n"
        "is checked under each suffix of --tld. With no NAME and no -f, names are\n"
        "read from standard input, one a line.\n"
        "Names are checked as browsers read them: upper case folds in every script\n"
        "(MÜNCHEN is münchen), full-width letters and the full stops 。．｡ map to\n"
        "their plain forms, and rows show the name as checked. A label must then be\n"
        "valid IDNA 2008 (an xn-- label too, once decoded) and in one script (Han\n"
        "with Hiragana and Katakana, Han with Hangul, and ASCII digits and '-' with\n"
        "any script are allowed together).\n");
    table.AddHeading("Input:");
    table.AddRepeatable("-f, --file", "FILE",
                        "read names from FILE, one a line ('-': standard input), lines "
                        "ending in LF, CRLF or CR; each line UTF-8, else GBK, else skipped (a "
                        "list mixing them is named on standard error); blank lines, lines "
                        "starting with '#' and blanks around names are skipped; a line over "
                        "253 bytes is reported with its number and skipped; repeatable",
                        [options](std::string_view file, std::string* why) {
                            // An empty -f value is refused. "-" is stored like any other name; its
                            // meaning as standard input is left to the reader of files.
                            if (file.empty()) {
                                *why = "needs a file name";
                                return false;
                            }
                            options->files.emplace_back(file);
                            return true;
                        });
    table.AddRepeatable("--gen", "PATTERN",
                        "check the names PATTERN spells (repeatable), in a stable order, the "
                        "last token turning fastest:",
                        [options](std::string_view pattern, std::string*) {
                            // The pattern is stored as typed; nothing here checks its syntax, so
                            // this handler never fails.
                            options->patterns.emplace_back(pattern);
                            return true;
                        });
    table.AddNote(
        "                               {L} a letter a-z     {D} a digit     {V} a vowel\n"
        "                               {C} a consonant      {P} a pinyin syllable (410)\n"
        "                               {W:FILE} each word of FILE (one a line, UTF-8 or\n"
        "                               GBK); {a|b|c} one of the texts listed; {{ and }}\n"
        "                               a brace; anything else as written\n"
        "                             e.g. --gen '{L}{L}{L}' (17576 names), --gen\n"
        "                             'get{W:w.txt}'; names that are no valid label are\n"
        "                             skipped and counted\n");
    table.AddRepeatable(
        "--tld", "LIST",
        "suffixes for bare names, comma-separated; given again, its suffixes are added. Any "
        "registry suffix of the Public Suffix List's ICANN section, in Unicode or A-label "
        "(io, co.uk, 中国 = xn--fiqs8s), or a preset:",
        [options](std::string_view list, std::string* why) {
            // ParseSuffixList may have appended some suffixes before failing, and those stay in
            // options->suffixes.
            if (!ParseSuffixList(list, &options->suffixes, &options->allCoveredSuffixes, why)) {
                // The parser names the option itself.
                constexpr std::string_view kNamed = "--tld: ";
                // The parser's own "--tld: " prefix is removed, so only the reason is handed back
                // to the table.
                if (why->starts_with(kNamed)) {
                    why->erase(0, kNamed.size());
                }
                return false;
            }
            return true;
        });
    table.AddNote(
        "                               seven    com,net,org,cn,com.cn,net.cn,org.cn\n"
        "                                        (the default)\n"
        "                               popular  fifteen of the most registered\n"
        "                               cn       cn,com.cn,net.cn,org.cn,中国,中國,公司,网络\n"
        "                               all      every suffix the RDAP bootstrap in use\n"
        "                                        or the WHOIS table covers\n"
        "                             (.cn with its dot is the suffix alone). A suffix of\n"
        "                             the list's private section (us.com, github.io) is no\n"
        "                             registry's: refused here, and NAME.us.com is reported\n"
        "                             unknown, never asked\n");
    table.AddSwitch("--count",
                    "say how many names and domains the run has, check none (lists and "
                    "standard input are read through to count)",
                    [options] { options->countOnly = true; });
    table.AddSwitch("--yes", "check a run of more than 1000000 domains (refused without)",
                    [options] { options->yes = true; });
    table.AddNote(
        "\n"
        "Arguments come first, then the lists (-f, standard input), then the patterns;\n"
        "all are read as the checks go, in bounded memory. Before checking, the number\n"
        "of names and domains is said on standard error (lists as they are read).\n");
    table.AddHeading("Output:");
    table.AddValue("--format", "FORMAT",
                   "table (aligned, the default on a terminal), text (tab-separated, the default "
                   "elsewhere), csv (RFC 4180, header row; a cell starting with = + - @ gets a "
                   "leading ' so that a spreadsheet shows it instead of running it), json (one "
                   "array) or jsonl (one object a line, each written as soon as it may be)",
                   [options](std::string_view name, std::string* why) {
                       // A bad name leaves format as nullopt rather than keeping an earlier
                       // --format value.
                       options->format = FormatNamed(name);
                       if (!options->format) {
                           *why = "expected table, text, csv, json or jsonl, got '" +
                                  std::string(name) + "'";
                           return false;
                       }
                       return true;
                   });
    table.AddValue("--order", "ORDER",
                   "input (the default): results in input order, a slow answer holding back "
                   "at most 16384 rows (reading waits then); done: each result as soon as it "
                   "is decided",
                   [options](std::string_view order, std::string* why) {
                       // Only the exact lower-case words are accepted; anything else, including an
                       // empty value, fails with the value quoted.
                       if (order != "input" && order != "done") {
                           *why = "expected input or done, got '" + std::string(order) + "'";
                           return false;
                       }
                       // Giving --order input after --order done switches back, since each
                       // occurrence overwrites the flag.
                       options->orderDone = order == "done";
                       return true;
                   });
    table.AddSwitch("--free", "only the free domains; without --format, one a line",
                    [options] { options->freeOnly = true; });
    table.AddSwitch("-v, --verbose", "say on standard error where the answers come from",
                    [options] { options->verbose = true; });
    table.AddSwitch("-h, --help", "this help", [options] { options->help = true; });
    table.AddNote(
        "Columns: domain, verdict (free, taken, unknown, invalid), source (dns, rdap,\n"
        "whois, cache, offline; none when nothing answered) and reason. Free domains\n"
        "are highlighted on a terminal unless NO_COLOR is set. On a terminal, a list\n"
        "longer than the screen shows its progress on standard error, naming the\n"
        "registry server the run waits on; at the end (on a terminal, or with -v) a\n"
        "line per server asked says its answers, refusals for the pace, time-outs\n"
        "and learned rate.\n");
    // The engine's options are appended here, after the output section and before the exit-status
    // note, so they appear in that place in --help.
    availability::AddEngineOptions(&table, &options->engine);
    table.AddNote(
        "\n"
        "Exit status:\n"
        "  0    every domain decided (free or taken)\n"
        "  1    some domain unknown (timed out, rate limited, not checked)\n"
        "  2    bad usage, an unreadable file, a skipped list line, or a name that is\n"
        "       not a valid domain (reported as invalid and never sent; the other\n"
        "       names are checked); also memory exhausted\n"
        "  3    the results could not be written (a closed pipe, a full disk, a\n"
        "       closed standard output); a closed pipe stops the run at once\n"
        "  130  stopped by Ctrl-C (143 by SIGTERM, 129 by SIGHUP): the decided domains\n"
        "       are printed, the rest as unknown \"not checked\"; a second Ctrl-C\n"
        "       ends at once\n");
    return table;
}

bool ParseCheckOptions(int argc, const char* const* argv, CheckOptions* options,
                       std::string* error) {
    // A fresh table bound to *options is built for each parse. Words that aren't options go into
    // options->names.
    if (!ParseArguments(CheckOptionTable(options), argc, argv, &options->names, error)) {
        return false;
    }
    // The seven-suffix default applies only when no --tld item added a suffix and all was not
    // given. So "--tld all" keeps the list empty, to be filled from the engine's sources.
    if (options->suffixes.empty() && !options->allCoveredSuffixes) {
        options->suffixes = SevenSuffixes();
    }
    return true;
}

std::string CheckUsage() {
    // The handlers would write into this throwaway struct, but only the rendered help text is
    // used.
    CheckOptions ignored;
    return CheckOptionTable(&ignored).Usage();
}

}  // namespace vorquel::cli
