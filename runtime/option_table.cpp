/*
 * Holds a table of command-line options, each with its spellings, value name, help and a Take
 * callback, plus conflicting pairs and headings or notes placed between options. Usage lays the
 * table out as help text, wrapping each option's help at kHelpColumn. ParseArguments builds
 * getopt_long's inputs from the table. It then checks each option returned for exact spelling, a
 * value, repeats and conflicts before passing the value to its Take. The first failure stops
 * parsing with a message in error.
 */
#include "runtime/option_table.h"

#include <getopt.h>

#include <optional>
#include <stdexcept>

#include "runtime/whole_number.h"

namespace vorquel {
namespace {

// getopt_long reports option number i of the table as kFirstCode + i, above
// every character a short option can be.
constexpr int kFirstCode = 256;

// --help: option names start at column 2, their help at kHelpColumn (on the
// next line when the names reach it), lines end before kLineWidth.
constexpr std::size_t kHelpColumn = 29;
constexpr std::size_t kLineWidth = 80;

// "-f, --file" -> 'f' and {"file"}.
void ReadNames(std::string_view names, OptionTable::Option* option) {
    // A name that is neither form throws logic_error, so a badly written table fails in Add before
    // anything is stored.
    while (!names.empty()) {
        std::size_t comma = names.find(", ");
        std::string_view name = names.substr(0, comma);
        if (name.starts_with("--") && name.size() > 2) {
            option->longNames.emplace_back(name.substr(2));
        } else if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
            option->shortName = name[1];
        } else {
            throw std::logic_error("option name '" + std::string(name) +
                                   "' is neither -x nor --xy");
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
}

// text in lines that end before kLineWidth, each indented to indent (the
// first line goes on from firstIndent); a '\n' in the text starts a new line.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t firstIndent) {
    std::string out;
    std::size_t column = firstIndent;
    bool lineEmpty = true;
    while (!text.empty()) {
        if (text.front() == '\n') {
            out += '\n';
            column = 0;
            lineEmpty = true;
            text.remove_prefix(1);
            continue;
        }
        std::size_t end = text.find_first_of(" \n");
        std::string_view word = text.substr(0, end);
        // A word moves to a new line when it would reach column kLineWidth; a line's first word is
        // always placed, so an overlong word is never broken.
        if (!lineEmpty && column + 1 + word.size() >= kLineWidth) {
            out += '\n';
            column = 0;
            lineEmpty = true;
        }
        if (lineEmpty) {
            // Pads from the current column up to indent; at or past indent nothing is added.
            out.append(indent > column ? indent - column : 0, ' ');
            column = std::max(column, indent);
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
        text.remove_prefix(word.size());
        if (text.starts_with(' ')) {
            text.remove_prefix(1);
        }
    }
    return out + '\n';
}

// The name as typed: "--file" of "--file=x", "-f" of "-fx" or "-vf".
std::string SpelledLong(const char* element) {
    std::string_view text(element);
    return std::string(text.substr(0, text.find('=')));
}

}  // namespace

void OptionTable::Add(std::string_view names, std::string_view valueName, std::string_view help,
                      bool repeatable, Take take) {
    Option option;
    ReadNames(names, &option);
    option.shownNames = std::string(names);
    option.valueName = std::string(valueName);
    option.help = std::string(help);
    option.repeatable = repeatable;
    option.take = std::move(take);
    options_.push_back(std::move(option));
}

void OptionTable::AddSwitch(std::string_view names, std::string_view help,
                            std::function<void()> set) {
    // A switch has an empty valueName, so it takes no value, and it is repeatable, so giving it
    // twice is no error.
    Add(names, "", help, true, [set = std::move(set)](std::string_view, std::string*) {
        set();
        return true;
    });
}

void OptionTable::AddValue(std::string_view names, std::string_view valueName,
                           std::string_view help, Take take) {
    Add(names, valueName, help, false, std::move(take));
}

void OptionTable::AddRepeatable(std::string_view names, std::string_view valueName,
                                std::string_view help, Take take) {
    Add(names, valueName, help, true, std::move(take));
}

void OptionTable::AddNumber(std::string_view names, std::string_view valueName,
                            std::string_view help, long min, long max,
                            std::function<void(long)> store) {
    // On a rejected value, why reads e.g. "expected a whole number from 1 to 10, got 'x'" and
    // store is not called.
    Add(names, valueName, help, false,
        [min, max, store = std::move(store)](std::string_view value, std::string* why) {
            long number = 0;
            if (!ParseWholeNumber(value, min, max, &number)) {
                *why = "expected a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", got '" + std::string(value) + "'";
                return false;
            }
            store(number);
            return true;
        });
}

void OptionTable::AddFile(std::string_view names, std::string_view valueName, std::string_view help,
                          std::function<void(std::string_view)> store) {
    Add(names, valueName, help, false,
        [store = std::move(store)](std::string_view value, std::string* why) {
            // An empty value, as from "--file=", is refused before store runs.
            if (value.empty()) {
                *why = "needs a file name";
                return false;
            }
            store(value);
            return true;
        });
}

// A name not in the table throws logic_error, so AddConflict must come after both options are
// added.
std::size_t OptionTable::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const Option& o = options_[i];
        for (const std::string& n : o.longNames) {
            if (name == "--" + n) {
                return i;
            }
        }
        if (o.shortName != 0 && name == std::string{'-', o.shortName}) {
            return i;
        }
    }
    throw std::logic_error("no option " + std::string(name) + " in the table");
}

void OptionTable::AddConflict(std::string_view oneName, std::string_view otherName) {
    conflicts_.push_back(Conflict{IndexOf(oneName), IndexOf(otherName)});
}

void OptionTable::AddHeading(std::string_view text) {
    // before is the count of options so far, so the heading shows ahead of the next option added,
    // or at the end when none follows.
    helpLines_.push_back(HelpLine{options_.size(), std::string(text), true});
}

void OptionTable::AddNote(std::string_view text) {
    helpLines_.push_back(HelpLine{options_.size(), std::string(text), false});
}

std::string OptionTable::Usage() const {
    std::string out;
    std::size_t line = 0;
    auto linesBefore = [&](std::size_t option) {
        // line only moves forward across calls; this holds because helpLines_ is appended in
        // nondecreasing order of before.
        for (; line < helpLines_.size() && helpLines_[line].before == option; ++line) {
            // Headings and notes are shown as written (a note may be a table).
            const HelpLine& help = helpLines_[line];
            out += help.heading ? "\n" : "";
            out += help.text;
            out += help.text.ends_with('\n') ? "" : "\n";
        }
    };
    for (std::size_t i = 0; i < options_.size(); ++i) {
        linesBefore(i);
        const Option& o = options_[i];
        std::string names = "  " + o.shownNames;
        if (!o.valueName.empty()) {
            names += " " + o.valueName;
        }
        out += names;
        // For example, "  -f, --file FILE" is 17 characters, so its help is padded to column 29 on
        // the same line; names of 29 characters or more push it to the next line.
        if (names.size() + 1 > kHelpColumn) {  // no blank left before the help
            out += '\n';
            out += Wrap(o.help, kHelpColumn, 0);
        } else {
            out += Wrap(o.help, kHelpColumn, names.size());
        }
    }
    // Headings and notes added after the last option go at the end.
    linesBefore(options_.size());
    return out;
}

bool ParseArguments(const OptionTable& table, int argc, const char* const* argv,
                    std::vector<std::string>* operands, std::string* error) {
    const std::vector<OptionTable::Option>& options = table.Options();
    std::vector<option> longOptions;
    // '-': operands come back in order as code 1, never reordered; ':': a
    // missing value is told apart from an unknown option, and getopt prints nothing.
    std::string shortOptions = "-:";
    // For example, option 0 "-f, --file" with a value gives the long entry {"file",
    // required_argument, nullptr, 256} and shortOptions "-:f:".
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionTable::Option& o = options[i];
        const int hasArg = o.valueName.empty() ? no_argument : required_argument;
        for (const std::string& name : o.longNames) {
            longOptions.push_back(
                option{name.c_str(), hasArg, nullptr, kFirstCode + static_cast<int>(i)});
        }
        if (o.shortName != 0) {
            shortOptions += o.shortName;
            shortOptions += o.valueName.empty() ? "" : ":";
        }
    }
    // getopt_long finds the end of longOptions at this all-zero entry.
    longOptions.push_back(option{nullptr, 0, nullptr, 0});
    // getopt_long's argv is not const (it may reorder it; not in '-' mode).
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(const_cast<char*>(argv[i]));
    }
    args.push_back(nullptr);

    // Codes from kFirstCode up are table indices; smaller ones are a short option's character.
    // Code 0 never matches, so options with no short name (shortName 0) are not found by it.
    auto optionOfCode = [&](int code) -> std::optional<std::size_t> {
        if (code >= kFirstCode) {
            return static_cast<std::size_t>(code - kFirstCode);
        }
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (code != 0 && options[i].shortName == code) {
                return i;
            }
        }
        return std::nullopt;
    };
    // How each option was first given ("--offline 'a.txt'"), for the message
    // about a second use or a contradicting option.
    std::vector<std::string> given(options.size());

    optind = 0;  // glibc: start afresh, also after an earlier parse
    opterr = 0;
    for (;;) {
        // The element getopt looks at: a long option is always a whole one.
        const int element = optind == 0 ? 1 : optind;
        const int code =
            getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) {
            break;
        }
        // In '-' mode each operand comes back in place with optarg as its text; with no operands
        // vector, any operand is an error.
        if (code == 1) {
            if (operands == nullptr) {
                *error = "unknown argument '" + std::string(optarg) + "'";
                return false;
            }
            operands->emplace_back(optarg);
            continue;
        }
        const bool isLong = std::string_view(args[element]).starts_with("--");
        const int which = code == '?' || code == ':' ? optopt : code;
        const std::optional<std::size_t> index = optionOfCode(which);
        std::string spelled = isLong ? SpelledLong(args[element]) : std::string{'-', char(which)};
        bool spelledOut = !isLong;
        // getopt_long also accepts a unique abbreviation of a long name; requiring an exact name
        // makes "--fi" for --file unknown.
        if (index) {
            for (const std::string& name : options[*index].longNames) {
                spelledOut = spelledOut || spelled == "--" + name;
            }
        }
        if (!index || !spelledOut) {
            *error = "unknown argument '" + spelled + "'";
            return false;
        }
        // For example, "-f" as the last argument gives "-f needs a value".
        if (code == ':') {
            *error = spelled + " needs a value";
            return false;
        }
        // With the option found, '?' means a long option was given "=value" when it takes none.
        if (code == '?') {
            *error = spelled + " takes no value";
            return false;
        }
        const OptionTable::Option& o = options[*index];
        const std::string value = o.valueName.empty() ? std::string() : std::string(optarg);
        const std::string use = o.valueName.empty() ? spelled : spelled + " '" + value + "'";
        // given is kept per option, not per spelling, so "-f a" then "--file b" is also a repeat:
        // "-f 'a' and --file 'b': given twice, give it once".
        if (!o.repeatable && !given[*index].empty()) {
            *error = given[*index] + " and " + use + ": given twice, give it once";
            return false;
        }
        for (const OptionTable::Conflict& c : table.Conflicts()) {
            // other is the option paired with this one, or this one itself when the conflict does
            // not involve it, which the check below skips.
            const std::size_t other = c.one == *index     ? c.other
                                      : c.other == *index ? c.one
                                                          : *index;
            if (other != *index && !given[other].empty()) {
                *error = given[other] + " and " + use + " contradict each other; give one of them";
                return false;
            }
        }
        // Only the first use is recorded, so later uses of a repeatable option are not.
        if (given[*index].empty()) {
            given[*index] = use;
        }
        std::string why;
        // take runs only once every check has passed, and its reason follows the spelled name.
        if (!o.take(value, &why)) {
            *error = spelled + ": " + why;
            return false;
        }
    }
    // Arguments getopt_long left once it stopped, such as those after "--", are operands too, kept
    // in order.
    for (int i = optind; i < argc; ++i) {
        if (operands == nullptr) {
            *error = "unknown argument '" + std::string(argv[i]) + "'";
            return false;
        }
        operands->emplace_back(argv[i]);
    }
    return true;
}

}  // namespace vorquel
