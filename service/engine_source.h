// The check service's source of answers: the availability engine, one batch
// per form, with one log line per decided domain.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "availability/engine.h"
#include "service/availability.h"

namespace vorquel::checkd {

class EngineSource : public AvailabilitySource {
  public:
    using Log = std::function<void(const std::string&)>;

    // pageTimeout bounds one form; log gets a line per domain (may be empty).
    EngineSource(availability::Engine& engine, std::chrono::milliseconds pageTimeout, Log log);

    // Turned away at once (busyRetryAfter set) when the engine's queue is
    // full; otherwise waits for the form's domains, at most pageTimeout.
    FormAnswers Check(std::string_view name, const std::vector<std::string>& suffixes) override;

  private:
    availability::Engine& engine_;
    const std::chrono::milliseconds pageTimeout_;
    const Log log_;
};

// One log line for a decided domain: domain, verdict, layer, reason and the
// registry's own status, every byte outside printable ASCII written \xNN.
std::string DecisionLogLine(const availability::Decision& decision);

// text with every byte outside printable ASCII, and '"' and '\', as \xNN.
std::string EscapeForLog(std::string_view text);

}  // namespace vorquel::checkd
