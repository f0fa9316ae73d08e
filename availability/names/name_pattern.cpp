/*
 * Parses a name pattern into tokens, each a shared list of text choices, and keeps the product of
 * their sizes as the count of names. NameGenerator steps through every combination like an
 * odometer, with the last token turning fastest, and rebuilds only the end of the name that
 * changed. Next drops the names that ToQueryLabelUtf8 refuses and counts them as skipped.
 */
#include "availability/names/name_pattern.h"

#include "availability/names/word_list.h"
#include "availability/query_name.h"

namespace vorquel::availability {
namespace {

using Choices = std::shared_ptr<const std::vector<std::string>>;

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kConsonants = "bcdfghjklmnpqrstvwxyz";
constexpr std::string_view kVowels = "aeiou";
constexpr std::string_view kWordFilePrefix = "W:";
constexpr std::string_view kTokenList = "{L} {D} {C} {V} {P} {W:FILE} or {a|b|c}";

Choices OneCharEach(std::string_view chars) {
    auto list = std::make_shared<std::vector<std::string>>();
    for (char c : chars) {
        list->emplace_back(1, c);
    }
    return list;
}

// Every separator ends a choice, empty ones included: "a||b" gives "a", "" and "b".
Choices Split(std::string_view body, char separator) {
    auto list = std::make_shared<std::vector<std::string>>();
    for (;;) {
        std::size_t at = body.find(separator);
        list->emplace_back(body.substr(0, at));
        if (at == std::string_view::npos) {
            return list;
        }
        body.remove_prefix(at + 1);
    }
}

std::optional<NamePattern> Fail(PatternError* error, std::size_t column, std::string message) {
    if (error != nullptr) {
        error->column = column;
        error->message = std::move(message);
    }
    return std::nullopt;
}

}  // namespace

std::string DescribePatternError(std::string_view pattern, const PatternError& error) {
    // The column counts from 1, and the caret sits under it. For column 3, two spaces come before
    // the caret, after the same two-space indent as the pattern line.
    std::string caret(error.column > 0 ? error.column - 1 : 0, ' ');
    return std::string(pattern) + ": " + error.message + " at column " +
           std::to_string(error.column) + "\n  " + std::string(pattern) + "\n  " + caret + "^";
}

std::optional<NamePattern> NamePattern::Parse(std::string_view pattern, PatternError* error,
                                              PatternRules rules) {
    NamePattern result;
    result.text_ = std::string(pattern);
    if (pattern.empty()) {
        return Fail(error, 1, "empty pattern");
    }
    std::string literal;
    auto add = [&result](Choices choices) {
        // Each token multiplies the count by its number of choices: {L} by 26, {D} by 10. An
        // overflow pins the count at UINT64_MAX with overflows_ set. An empty token makes it 0,
        // and later products keep it at 0.
        std::uint64_t product = 0;
        if (choices->empty()) {
            result.count_ = 0;  // nothing to choose: no name at all, however long the rest
            result.overflows_ = false;
        } else if (__builtin_mul_overflow(result.count_, choices->size(), &product)) {
            result.count_ = UINT64_MAX;
            result.overflows_ = true;
        } else {
            result.count_ = product;
        }
        result.tokens_.push_back(std::move(choices));
    };
    auto flushLiteral = [&] {
        if (!literal.empty()) {
            // A run of plain characters becomes one single-choice token. literal is cleared after
            // the move so the next run starts empty.
            add(std::make_shared<const std::vector<std::string>>(1, std::move(literal)));
            literal.clear();
        }
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        std::size_t column = i + 1;
        if (c == '}') {
            // Doubled braces are literal: "a{{b}}" spells "a{b}".
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                literal += '}';
                i += 2;
                continue;
            }
            return Fail(error, column, "'}' without '{' (write }} for a brace)");
        }
        if (c != '{') {
            literal += c;
            i += 1;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            literal += '{';
            i += 2;
            continue;
        }
        // A token ends at the first '}'. A '{' before that is an error reported at the nested
        // brace's column, not the opening one.
        std::size_t close = pattern.find('}', i + 1);
        std::size_t nested = pattern.find('{', i + 1);
        if (close == std::string_view::npos) {
            return Fail(error, column, "'{' is never closed (write {{ for a brace)");
        }
        if (nested < close) {
            return Fail(error, nested + 1, "'{' inside a token");
        }
        std::string_view body = pattern.substr(i + 1, close - i - 1);
        flushLiteral();
        // Exact bodies are tested first, so "{L|D}" is not letters or digits but the two literal
        // choices "L" and "D".
        if (body == "L") {
            add(OneCharEach(kLetters));
        } else if (body == "D") {
            add(OneCharEach(kDigits));
        } else if (body == "C") {
            add(OneCharEach(kConsonants));
        } else if (body == "V") {
            add(OneCharEach(kVowels));
        } else if (body == "P") {
            std::string why;
            Choices syllables = PinyinSyllables(&why);
            if (!syllables) {
                return Fail(error, column, why);
            }
            add(std::move(syllables));
        } else if (body.starts_with(kWordFilePrefix)) {
            std::string path(body.substr(kWordFilePrefix.size()));
            if (path.empty()) {
                return Fail(error, column, "{W:FILE} without a file name");
            }
            if (!rules.allowWordFiles) {
                return Fail(error, column, "word files are not allowed here");
            }
            WordList words;
            std::string why;
            if (!ReadWordFile(path, &words, &why)) {
                return Fail(error, column, why);
            }
            // Bad lines in the word file are only counted here; the words that were read are still
            // used.
            result.unreadableWordLines_ += words.unreadableLines;
            result.overlongWordLines_ += words.overlongLines;
            add(std::make_shared<const std::vector<std::string>>(std::move(words.words)));
        } else if (body.find('|') != std::string_view::npos) {
            add(Split(body, '|'));
        } else if (body.empty()) {
            return Fail(error, column,
                        "empty token {} (the tokens are " + std::string(kTokenList) + ")");
        } else {
            return Fail(error, column,
                        "unknown token {" + std::string(body) + "} (the tokens are " +
                            std::string(kTokenList) + ")");
        }
        i = close + 1;
    }
    flushLiteral();
    return result;
}

// digits_ holds each token's chosen index, all 0 at first. starts_ holds the offset in current_
// where each token's text begins.
NameGenerator::NameGenerator(const NamePattern& pattern)
    : tokens_(pattern.tokens_), digits_(tokens_.size(), 0), starts_(tokens_.size(), 0) {}

const std::string* NameGenerator::NextRaw() {
    if (done_) {
        return nullptr;
    }
    std::size_t from = 0;
    if (!started_) {
        started_ = true;
        for (const auto& token : tokens_) {
            // This check runs once, on the first call. After it, every index is 0 and the whole
            // name is spelled.
            if (token->empty()) {
                done_ = true;  // a token with nothing to choose spells no name
                return nullptr;
            }
        }
    } else {
        // The odometer: the last token turns; one that wraps carries left.
        std::size_t k = tokens_.size();
        // With tokens {a|b}{x|y}, this gives ax, ay, bx and by. After by, both tokens wrap, k
        // reaches 0 and generation ends.
        for (;;) {
            if (k == 0) {
                done_ = true;
                return nullptr;
            }
            --k;
            if (++digits_[k] < tokens_[k]->size()) {
                break;
            }
            digits_[k] = 0;
        }
        from = k;
    }
    // Only the tokens that changed are spelled again.
    current_.resize(from < starts_.size() ? starts_[from] : 0);
    for (std::size_t t = from; t < tokens_.size(); ++t) {
        starts_[t] = current_.size();
        current_ += (*tokens_[t])[digits_[t]];
    }
    return &current_;
}

const std::string* NameGenerator::Next() {
    while (const std::string* name = NextRaw()) {
        // Names that do not form a query label are counted in skipped_ and passed over, so one
        // call may read many raw names before it returns.
        if (ToQueryLabelUtf8(*name)) {
            return name;
        }
        skipped_ += 1;
    }
    return nullptr;
}

}  // namespace vorquel::availability
