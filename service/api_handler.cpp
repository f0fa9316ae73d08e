/*
 * Turns a JSON API body into either a started check or an error answer. The steps run in order:
 * parse the body, refuse a list larger than one minute's allowance, charge the client, expand the
 * names with their suffixes into an ApiRun, and start it on the engine. When the engine refuses
 * the start, the charged names are given back. Each error answer carries a log detail naming its
 * field.
 */
#include "service/api_handler.h"

#include "cli/name_input.h"
#include "service/api_request.h"

namespace vorquel::checkd {
namespace {

ApiStart Refuse(const ApiError& error, std::string retryAfter = {}) {
    ApiStart start;
    start.status = error.status;
    start.body = ApiErrorBody(error);
    start.retryAfter = std::move(retryAfter);
    start.logDetail = "error=\"" + error.field + ": " + error.message + "\"";
    return start;
}

}  // namespace

ApiStart StartApiCheck(std::string_view body, ApiForm form, const std::string& client,
                       availability::Engine& engine, ClientBudget& budget, ApiRun::Log log) {
    ApiRequest request;
    if (std::optional<ApiError> error = ParseApiRequest(body, &request)) {
        return Refuse(*error);
    }
    std::size_t names = request.names.size();
    // A list over the per-minute allowance could never be charged, so it gets 413 at once rather
    // than 429 with a wait.
    if (names > budget.NamesPerMinute()) {
        return Refuse({413, "names",
                       "at most " + std::to_string(budget.NamesPerMinute()) +
                           " names a minute for each client"});
    }
    if (std::optional<std::chrono::seconds> wait = budget.Charge(client, names)) {
        return Refuse({429, "names",
                       "this client has asked for more names than its share of " +
                           std::to_string(budget.NamesPerMinute()) + " a minute"},
                      std::to_string(wait->count()));
    }
    auto run = std::make_unique<ApiRun>(cli::ExpandNames(request.names, request.suffixes), form);
    if (!run->Start(engine, std::move(log))) {
        // The names were charged but never run, so the refund keeps them from counting against the
        // client's share.
        budget.Refund(client, names);
        // Retry-After is at least one second even when the engine reports zero.
        return Refuse({503, "", "too many checks waiting, try again later"},
                      std::to_string(std::max<long long>(engine.BusyRetryAfter().count(), 1)));
    }
    ApiStart start;
    start.logDetail =
        "names=" + std::to_string(names) + " domains=" + std::to_string(run->Domains());
    start.run = std::move(run);
    return start;
}

}  // namespace vorquel::checkd
