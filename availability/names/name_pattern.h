// Name patterns: a compact way to name many second-level names at once.
//
//   {L} a letter a-z        {D} a digit 0-9        {V} a vowel (a e i o u)
//   {C} a consonant (b c d f g h j k l m n p q r s t v w x y z)
//   {P} a pinyin syllable   {W:FILE} each word of a word file
//   {a|b|c} one of the texts listed   {{ and }} a brace; anything else literal
//
// A pattern is a sequence of tokens, each a list of choices; its names are
// every combination, in odometer order (the last token turns fastest), so the
// same pattern gives the same order on every run. Names are produced one at a
// time and never held as a list; their number is known without producing
// them (the product of the tokens' sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::availability {

// Why a pattern cannot be read, and where (the 1-based byte column where the
// fault starts).
struct PatternError {
    std::size_t column = 0;
    std::string message;
};

// "PATTERN: MESSAGE at column N", then the pattern and a caret under the place.
std::string DescribePatternError(std::string_view pattern, const PatternError& error);

struct PatternRules {
    // {W:FILE} reads files of this machine: a caller serving other people's
    // patterns turns it off.
    bool allowWordFiles = true;
};

class NamePattern {
  public:
    // The pattern read, or nothing and why.
    static std::optional<NamePattern> Parse(std::string_view pattern, PatternError* error,
                                            PatternRules rules = {});

    // How many names the pattern spells, invalid ones included; saturates at
    // UINT64_MAX (see CountOverflows).
    std::uint64_t Count() const { return count_; }
    bool CountOverflows() const { return overflows_; }
    const std::string& Text() const { return text_; }
    // Lines of word files that were neither UTF-8 nor GBK, left out.
    std::size_t UnreadableWordLines() const { return unreadableWordLines_; }
    // Lines of word files longer than any domain name, left out.
    std::size_t OverlongWordLines() const { return overlongWordLines_; }

  private:
    friend class NameGenerator;
    using Choices = std::shared_ptr<const std::vector<std::string>>;
    std::string text_;
    std::vector<Choices> tokens_;
    std::uint64_t count_ = 1;
    bool overflows_ = false;
    std::size_t unreadableWordLines_ = 0;
    std::size_t overlongWordLines_ = 0;
};

// Walks a pattern's names in odometer order. Names that are no valid label
// (a '-' at an end, longer than 63 bytes as A-label, ...) by the engine's one
// name rule are skipped and counted.
class NameGenerator {
  public:
    explicit NameGenerator(const NamePattern& pattern);

    // The next valid name, or nullptr at the end. The pointer stays good until
    // the next call.
    const std::string* Next();
    // The next name valid or not (what Next filters), or nullptr at the end.
    const std::string* NextRaw();

    // Names skipped as invalid so far.
    std::uint64_t Skipped() const { return skipped_; }

  private:
    std::vector<NamePattern::Choices> tokens_;
    std::vector<std::size_t> digits_;
    std::vector<std::size_t> starts_;  // where each token's text begins in current_
    std::string current_;
    bool started_ = false;
    bool done_ = false;
    std::uint64_t skipped_ = 0;
};

}  // namespace vorquel::availability
