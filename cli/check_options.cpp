#include "cli/check_options.h"

#include "availability/domain_text.h"

#include <algorithm>

#include "protocol/check_form.h"

namespace vorquel::cli {
namespace {

using availability::LowerAscii;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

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

const std::vector<std::string>& KnownSuffixes() {
    static const std::vector<std::string> suffixes = [] {
        std::vector<std::string> s;
        for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
            s.emplace_back(row.suffix);
        }
        return s;
    }();
    return suffixes;
}

bool ParseSuffixList(std::string_view list, std::vector<std::string>* suffixes,
                     std::string* error) {
    suffixes->clear();
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view item = Trim(list.substr(0, comma));
        if (item.starts_with('.')) {
            item.remove_prefix(1);
        }
        std::string suffix = "." + LowerAscii(item);
        const std::vector<std::string>& known = KnownSuffixes();
        if (item.empty() || std::find(known.begin(), known.end(), suffix) == known.end()) {
            *error = "--tld: '" + std::string(item) +
                     "' is not one of com, net, org, cn, com.cn, net.cn, org.cn";
            return false;
        }
        if (std::find(suffixes->begin(), suffixes->end(), suffix) == suffixes->end()) {
            suffixes->push_back(suffix);
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        list.remove_prefix(comma + 1);
    }
}

bool ParseCheckOptions(int argc, const char* const* argv, CheckOptions* options,
                       std::string* error) {
    std::vector<const char*> rest;
    if (!availability::SplitEngineArguments(argc, argv, &options->engine, &rest, error)) {
        return false;
    }
    options->suffixes = KnownSuffixes();
    bool onlyNames = false;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        std::string_view arg = rest[i];
        if (onlyNames || arg == "-" || !arg.starts_with('-')) {
            options->names.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyNames = true;
            continue;
        }
        // "--name=value" or "--name value" (and "-f value").
        std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        std::string_view flag = arg.substr(0, eq);
        auto value = [&](std::string_view* out) {
            if (eq != std::string_view::npos) {
                *out = arg.substr(eq + 1);
                return true;
            }
            if (i + 1 < rest.size()) {
                *out = rest[++i];
                return true;
            }
            *error = std::string(flag) + " needs a value";
            return false;
        };
        auto noValue = [&] {
            if (eq != std::string_view::npos) {
                *error = std::string(flag) + " takes no value";
                return false;
            }
            return true;
        };
        std::string_view v;
        if (flag == "-h" || flag == "--help") {
            if (!noValue()) {
                return false;
            }
            options->help = true;
        } else if (flag == "--free") {
            if (!noValue()) {
                return false;
            }
            options->freeOnly = true;
        } else if (flag == "-v" || flag == "--verbose") {
            if (!noValue()) {
                return false;
            }
            options->verbose = true;
        } else if (flag == "-f" || flag == "--file") {
            if (!value(&v)) {
                return false;
            }
            if (v.empty()) {
                *error = std::string(flag) + " needs a file name";
                return false;
            }
            options->files.emplace_back(v);
        } else if (flag == "--gen") {
            if (!value(&v)) {
                return false;
            }
            options->patterns.emplace_back(v);
        } else if (flag == "--count" || flag == "--yes") {
            if (!noValue()) {
                return false;
            }
            (flag == "--count" ? options->countOnly : options->yes) = true;
        } else if (flag == "--order") {
            if (!value(&v)) {
                return false;
            }
            if (v != "input" && v != "done") {
                *error = "--order: expected input or done, got '" + std::string(v) + "'";
                return false;
            }
            options->orderDone = v == "done";
        } else if (flag == "--tld") {
            if (!value(&v) || !ParseSuffixList(v, &options->suffixes, error)) {
                return false;
            }
        } else if (flag == "--format") {
            if (!value(&v)) {
                return false;
            }
            options->format = FormatNamed(v);
            if (!options->format) {
                *error = "--format: expected table, text, csv, json or jsonl, got '" +
                         std::string(v) + "'";
                return false;
            }
        } else {
            *error = "unknown option " + std::string(flag);
            return false;
        }
    }
    return true;
}

const char* CheckUsage() {
    return "Usage: vorquel-check [OPTION]... [NAME]...\n"
           "Checks which domains are free to register, on the availability engine.\n"
           "\n"
           "A NAME with a suffix (abc.com, abc.com.cn) is checked as given; a bare name\n"
           "is checked under each suffix of --tld. With no NAME and no -f, names are\n"
           "read from standard input, one a line.\n"
           "\n"
           "Input:\n"
           "  -f, --file FILE   read names from FILE, one a line ('-': standard input);\n"
           "                    UTF-8, or GBK when the file is not valid UTF-8; blank\n"
           "                    lines and lines starting with '#' are skipped\n"
           "  --gen PATTERN     check the names PATTERN spells (repeatable), in a stable\n"
           "                    order, the last token turning fastest:\n"
           "                      {L} a letter a-z     {D} a digit     {V} a vowel (aeiou)\n"
           "                      {C} a consonant      {P} a pinyin syllable (410)\n"
           "                      {W:FILE} each word of FILE (one a line, UTF-8 or GBK)\n"
           "                      {a|b|c} one of the texts listed; {{ and }} a brace;\n"
           "                      anything else as written\n"
           "                    e.g. --gen '{L}{L}{L}' (17576 names), --gen 'get{W:w.txt}';\n"
           "                    names that are no valid label are skipped and counted\n"
           "  --tld LIST        suffixes for bare names, comma-separated (default\n"
           "                    com,net,org,cn,com.cn,net.cn,org.cn)\n"
           "  --count           say how many names and domains the run has, check none\n"
           "                    (lists and standard input are read through to count)\n"
           "  --yes             check a run of more than 1000000 domains (refused without)\n"
           "\n"
           "Arguments come first, then the lists (-f, standard input), then the patterns;\n"
           "all are read as the checks go, in bounded memory. Before checking, the number\n"
           "of names and domains is said on standard error (lists as they are read).\n"
           "\n"
           "Output:\n"
           "  --format FORMAT   table (aligned, the default on a terminal), text (tab-\n"
           "                    separated, the default elsewhere), csv (RFC 4180, header\n"
           "                    row; a cell starting with = + - @ gets a leading ' so\n"
           "                    that a spreadsheet shows it instead of running it),\n"
           "                    json (one array) or jsonl (one object a line,\n"
           "                    each written as soon as it may be)\n"
           "  --order ORDER     input (the default): results in input order, a slow\n"
           "                    answer holding back at most 16384 rows (reading waits\n"
           "                    then); done: each result as soon as it is decided\n"
           "  --free            only the free domains; without --format, one a line\n"
           "  -v, --verbose     say on standard error where the answers come from\n"
           "  -h, --help        this help\n"
           "Columns: domain, verdict (free, taken, unknown, invalid), source (dns, rdap,\n"
           "whois, cache, offline; none when nothing answered) and reason. Free domains\n"
           "are highlighted on a terminal unless NO_COLOR is set. On a terminal, a list\n"
           "longer than the screen shows its progress on standard error.\n"
           "\n"
           "Exit status:\n"
           "  0    every domain decided (free or taken)\n"
           "  1    some domain unknown (timed out, rate limited, not checked)\n"
           "  2    bad usage, an unreadable file, or a name that is not a valid domain\n"
           "       (reported as invalid and never sent; the other names are checked)\n"
           "  3    the results could not be written (a closed pipe, a full disk, a\n"
           "       closed standard output); a closed pipe stops the run at once\n"
           "  130  stopped by Ctrl-C (143 by SIGTERM, 129 by SIGHUP): the decided domains\n"
           "       are printed, the rest as unknown \"not checked\"; a second Ctrl-C\n"
           "       ends at once\n";
}

}  // namespace vorquel::cli
