// What the service does with the body of a JSON API request: read it, charge
// the client's budget, hand the domains to the engine, or say why not.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "availability/engine.h"
#include "service/api_run.h"
#include "service/client_budget.h"

namespace vorquel::checkd {

struct ApiStart {
    // Set when the request is served: its answer is read from it.
    std::unique_ptr<ApiRun> run;
    // Otherwise the error answer: status, JSON body, Retry-After (seconds,
    // for 429 and 503; empty otherwise).
    int status = 200;
    std::string body;
    std::string retryAfter;
    std::string logDetail;
};

// client: who asks (its address), for its budget. log gets each decided
// domain (may be empty).
ApiStart StartApiCheck(std::string_view body, ApiForm form, const std::string& client,
                       availability::Engine& engine, ClientBudget& budget, ApiRun::Log log);

}  // namespace vorquel::checkd
