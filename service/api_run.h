// One JSON API request on the engine: its domains expanded the command
// line's way, submitted as one batch, and its results written as text while
// they are decided, either as one JSON document in input order or as JSON
// Lines in the order they are decided.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "availability/engine.h"
#include "cli/result_board.h"

namespace vorquel::checkd {

enum class ApiForm {
    Whole,   // {"results": [...]} in input order
    Stream,  // one object a line with its "index" in the input, as each is decided
};

class ApiRun {
  public:
    using Log = std::function<void(const availability::Decision&)>;

    ApiRun(std::vector<cli::DomainRow> rows, ApiForm form);
    ~ApiRun();  // stops the batch
    ApiRun(const ApiRun&) = delete;
    ApiRun& operator=(const ApiRun&) = delete;

    // Hands the batch to the engine without waiting; false when its queue
    // has no room now. log (may be empty) gets each decided domain.
    bool Start(availability::Engine& engine, Log log);

    // The next piece of the answer: waits until a result is ready or the
    // time given; "" when none was.
    std::string Next(std::chrono::steady_clock::time_point until);
    // Every piece has been given.
    bool Finished() const { return finished_; }
    // Answers the undecided domains "not checked" at once (the client left).
    void Stop();

    std::size_t Domains() const;

  private:
    std::shared_ptr<cli::ResultBoard> board_;
    const ApiForm form_;
    availability::Engine::Ticket ticket_;
    bool begun_ = false;
    bool finished_ = false;
    std::size_t written_ = 0;
};

// The content type of each form.
const char* ApiContentType(ApiForm form);

}  // namespace vorquel::checkd
