// One way to read a program's arguments, for every program of the project
// (vorquel-check, vorquel-checkd, the benchmarks): a program lists its options
// in an OptionTable (names, value, --help text, what to do with the value) and
// ParseArguments reads argv against it with glibc's getopt_long. The engine's
// options are added by one function, availability::AddEngineOptions, so every
// program built on the engine takes them alike.
//
// Adding an option is a one-place change: one Add... call, with its help text,
// in the function that builds the table (the engine's options:
// AddEngineOptions in availability/engine_arguments.cpp; vorquel-check's:
// cli/check_options.cpp; vorquel-checkd's: service/options.cpp). For example
//
//     table->AddNumber("--workers", "N", "domains decided at once (default 16)",
//                      1, 256, [options](long n) { options->engine.workers = n; });
//
// The parser, --help and the rules below then hold for it without more code.
// Two options that cannot both be meant get AddConflict.
//
// Rules every program gets:
//   --name VALUE, --name=VALUE, -x VALUE, -xVALUE, short switches grouped (-vh);
//   options and operands in any order; "--" ends the options; "-" is an operand.
//   Long names are spelled out: an abbreviation is an unknown argument (one that
//   works today would change meaning once an option with the same start exists).
//   An option with a value given twice is an error naming both uses (its other
//   names count as the same option), unless it is added as repeatable; a switch
//   may be repeated; options declared in conflict are an error naming both.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel {

class OptionTable {
  public:
    // Uses the value; false and why not (the parser puts the option's name in front).
    using Take = std::function<bool(std::string_view value, std::string* why)>;

    // names: as --help shows them, ", " between them: "-f, --file", "--offline,
    // --registry", "--tld". A switch has no valueName.
    void AddSwitch(std::string_view names, std::string_view help, std::function<void()> set);
    // An option with one value; given twice it is refused.
    void AddValue(std::string_view names, std::string_view valueName, std::string_view help,
                  Take take);
    // An option whose uses add up (each value is taken in turn).
    void AddRepeatable(std::string_view names, std::string_view valueName, std::string_view help,
                       Take take);
    // A whole number from min to max, nothing else; given twice it is refused.
    void AddNumber(std::string_view names, std::string_view valueName, std::string_view help,
                   long min, long max, std::function<void(long)> store);
    // A file name, not empty; given twice it is refused.
    void AddFile(std::string_view names, std::string_view valueName, std::string_view help,
                 std::function<void(std::string_view)> store);
    // Giving both options (any of their names) is refused, naming both. Each
    // must have been added already.
    void AddConflict(std::string_view oneName, std::string_view otherName);

    // --help: a heading starts a group of options (a blank line before it);
    // a note is text at that place, after the options above it.
    void AddHeading(std::string_view text);
    void AddNote(std::string_view text);

    // The --help block of every option, heading and note, in the order added:
    // each option's names and value, its help text beside them (wrapped).
    std::string Usage() const;

    struct Option {
        std::vector<std::string> longNames;  // without the dashes
        char shortName = 0;                  // 0: none
        std::string shownNames;              // as --help and messages show them
        std::string valueName;               // empty: a switch
        std::string help;
        bool repeatable = false;
        Take take;
    };
    struct Conflict {
        std::size_t one;
        std::size_t other;
    };
    struct HelpLine {
        std::size_t before;  // shown before option number `before`
        std::string text;
        bool heading;
    };
    const std::vector<Option>& Options() const { return options_; }
    const std::vector<Conflict>& Conflicts() const { return conflicts_; }

  private:
    std::size_t IndexOf(std::string_view name) const;
    void Add(std::string_view names, std::string_view valueName, std::string_view help,
             bool repeatable, Take take);

    std::vector<Option> options_;
    std::vector<Conflict> conflicts_;
    std::vector<HelpLine> helpLines_;
};

// Reads argv[1..argc-1] against the table, taking each option's value as it
// comes; the operands (arguments that are not options) go to *operands in
// order, or are refused when operands is null. false and a one-line message
// in *error at the first bad argument. Uses getopt_long's global state: call
// from one thread at a time (programs parse once, at start).
bool ParseArguments(const OptionTable& table, int argc, const char* const* argv,
                    std::vector<std::string>* operands, std::string* error);

}  // namespace vorquel
