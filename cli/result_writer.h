// The output formats: each row becomes text as soon as it is ready, so every
// format streams (JSON as one array whose elements come one at a time).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/check_options.h"
#include "cli/result_board.h"

namespace vorquel::cli {

struct WriterSettings {
    OutputFormat format = OutputFormat::Text;
    bool freeOnly = false;  // rows that are not free are left out
    bool colour = false;    // free domains highlighted (a table on a terminal)
    // Table: the widest domain, so the columns line up from the first row.
    std::size_t domainColumns = 0;
};

class ResultWriter {
  public:
    explicit ResultWriter(WriterSettings settings) : settings_(settings) {}

    std::string Begin();
    std::string Row(const RowResult& row);
    std::string End();

  private:
    WriterSettings settings_;
    std::size_t written_ = 0;
};

// One result as the JSON formats write it: domain, ascii (null when
// invalid), verdict, source, reason, detail.
nlohmann::ordered_json RowJson(const RowResult& row);

// Compact JSON text; bytes that are not UTF-8 come out as U+FFFD.
std::string Dump(const nlohmann::ordered_json& object);

// One CSV field: control characters replaced as in the text format; a field
// that a spreadsheet would run as a formula (one starting with '=', '+', '-',
// '@', a tab or a carriage return) gets a leading "'"; quoted when it holds a
// comma, a quote, CR or LF, or starts or ends with a blank (RFC 4180; quotes
// inside are doubled).
std::string CsvField(const std::string& field);

}  // namespace vorquel::cli
