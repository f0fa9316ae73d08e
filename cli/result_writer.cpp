/*
 * Turns each RowResult into text in the chosen format. Begin gives the header or opening bracket,
 * Row gives one row per call, and End gives the closing text, and the caller writes these in that
 * order. Row counts in written_ only the rows that pass the free-only filter, and the JSON format
 * uses that count to place its commas and closing bracket. Domain and reason text pass through
 * Printable before reaching a table, text or CSV line, and CSV fields are also guarded against
 * being read as spreadsheet formulas.
 */
#include "cli/result_writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"

namespace vorquel::cli {
namespace {

// Wrapped around a free row's whole table line when colour is on; kPlain ends the highlight before
// the newline.
constexpr std::string_view kHighlight = "\x1b[1;32m";
constexpr std::string_view kPlain = "\x1b[0m";
// The verdict and source columns: as wide as their longest value.
constexpr std::size_t kVerdictColumns = 7;  // "unknown", "invalid"
constexpr std::size_t kSourceColumns = 7;   // "offline"

}  // namespace

nlohmann::ordered_json RowJson(const RowResult& row) {
    nlohmann::ordered_json object;
    object["domain"] = row.domain;
    object["ascii"] =
        row.ascii.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(row.ascii);
    object["verdict"] = OutcomeName(row.outcome);
    object["source"] = row.source;
    object["reason"] = row.reason;
    object["detail"] = row.detail;
    return object;
}

namespace {

std::string TableSource(const RowResult& row) {
    // The table shows "-" for rows that no layer answered.
    return row.source == "none" ? "-" : row.source;
}

}  // namespace

// An indent of -1 keeps each object on one line, and false leaves non-ASCII text unescaped.
std::string Dump(const nlohmann::ordered_json& object) {
    // Bytes that are not UTF-8 (a registry's answer) come out as U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CsvField(const std::string& raw) {
    // Checked on the raw text too: a leading tab or CR is a formula trigger
    // even though the printable form no longer shows it.
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    // Example: "-5" becomes "'-5". An empty field is never marked.
    bool formula = !raw.empty() && kFormulaStarts.find(raw.front()) != std::string_view::npos;
    std::string field = (formula ? "'" : "") + Printable(raw);
    // Tested on the printable form, after any "'" is added. Example: " x" is quoted as "" x"",
    // while "a b" stays bare.
    bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                 (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        return field;
    }
    std::string out = "\"";
    for (char c : field) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string ResultWriter::Begin() {
    switch (settings_.format) {
        case OutputFormat::Table: {
            // The domain column is at least 6 wide so the DOMAIN heading fits, and Row uses the
            // same width so the data lines up under it.
            std::size_t columns = std::max<std::size_t>(settings_.domainColumns, 6);
            return PadTo("DOMAIN", columns) + "  " + PadTo("VERDICT", kVerdictColumns) + "  " +
                   PadTo("SOURCE", kSourceColumns) + "  REASON\n";
        }
        case OutputFormat::Csv:
            return "domain,ascii,verdict,source,reason\r\n";
        case OutputFormat::Json:
            return "[";
        // Formats without a header return nothing here.
        default:
            return {};
    }
}

std::string ResultWriter::Row(const RowResult& row) {
    // Rows filtered out return empty text and do not advance written_, so the JSON separators
    // count only the rows actually written.
    if (settings_.freeOnly && row.outcome != Outcome::Free) {
        return {};
    }
    std::string out;
    switch (settings_.format) {
        case OutputFormat::Table: {
            std::size_t columns = std::max<std::size_t>(settings_.domainColumns, 6);
            std::string line = PadTo(Printable(row.domain), columns) + "  " +
                               PadTo(OutcomeName(row.outcome), kVerdictColumns) + "  " +
                               PadTo(TableSource(row), kSourceColumns) + "  " +
                               Printable(row.reason);
            // Trailing padding is trimmed, for example when the reason is empty.
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            if (settings_.colour && row.outcome == Outcome::Free) {
                out = std::string(kHighlight) + line + std::string(kPlain) + "\n";
            } else {
                out = line + "\n";
            }
            break;
        }
        case OutputFormat::Text:
            out = Printable(row.domain) + "\t" + std::string(OutcomeName(row.outcome)) + "\t" +
                  row.source + "\t" + Printable(row.reason) + "\n";
            break;
        case OutputFormat::Csv:
            out = CsvField(row.domain) + "," + CsvField(row.ascii) + "," +
                  std::string(OutcomeName(row.outcome)) + "," + CsvField(row.source) + "," +
                  CsvField(row.reason) + "\r\n";
            break;
        case OutputFormat::Json:
            // The first written element follows "[" after a bare newline, and each later element
            // is preceded by ",\n".
            out = (written_ == 0 ? "\n" : ",\n") + Dump(RowJson(row));
            break;
        case OutputFormat::Jsonl:
            out = Dump(RowJson(row)) + "\n";
            break;
        case OutputFormat::FreeList:
            out = Printable(row.domain) + "\n";
            break;
    }
    ++written_;
    return out;
}

std::string ResultWriter::End() {
    if (settings_.format == OutputFormat::Json) {
        // An array with no rows closes as "[]" on one line.
        return written_ == 0 ? "]\n" : "\n]\n";
    }
    return {};
}

}  // namespace vorquel::cli
