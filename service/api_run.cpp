#include "service/api_run.h"

#include "cli/result_writer.h"

namespace vorquel::checkd {

const char* ApiContentType(ApiForm form) {
    return form == ApiForm::Stream ? "application/x-ndjson" : "application/json";
}

ApiRun::ApiRun(std::vector<cli::DomainRow> rows, ApiForm form)
    : board_(std::make_shared<cli::ResultBoard>(std::move(rows))), form_(form) {}

ApiRun::~ApiRun() {
    Stop();
}

std::size_t ApiRun::Domains() const {
    return board_->Rows();
}

bool ApiRun::Start(availability::Engine& engine, Log log) {
    availability::Engine::BatchOptions options;
    // The callback owns the board and the log too: the engine may still call
    // it while this run is being destroyed. The log line comes first: once
    // the board has a row, the answer may end and its server go.
    options.onDecided = [board = board_, log = std::move(log)](const availability::Decision& d) {
        if (log) {
            log(d);
        }
        board->OnDecided(d);
    };
    ticket_ = engine.TrySubmit(board_->Queries(), std::move(options));
    return static_cast<bool>(ticket_);
}

void ApiRun::Stop() {
    ticket_.Stop();
}

std::string ApiRun::Next(std::chrono::steady_clock::time_point until) {
    std::string out;
    if (finished_) {
        return out;
    }
    if (form_ == ApiForm::Whole) {
        if (!begun_) {
            begun_ = true;
            out = "{\"results\":[";
        }
        for (const cli::RowResult& row : board_->TakeReady(until)) {
            out += (written_++ == 0 ? "\n" : ",\n") + cli::Dump(cli::RowJson(row));
        }
        if (board_->AllTaken()) {
            out += written_ == 0 ? "]}\n" : "\n]}\n";
            finished_ = true;
        }
        return out;
    }
    for (cli::ResultBoard::Placed& placed : board_->TakeDecided(until)) {
        nlohmann::ordered_json line;
        line["index"] = placed.index;
        line.update(cli::RowJson(placed.result));
        out += cli::Dump(line) + "\n";
    }
    finished_ = board_->AllDecidedTaken();
    return out;
}

}  // namespace vorquel::checkd
