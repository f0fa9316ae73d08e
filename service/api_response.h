// The HTTP answer of a served API request on libmicrohttpd: its results
// written as they come, on the connection's own thread, ending early when
// the client has gone.
#pragma once

#include <microhttpd.h>

#include <memory>

#include "service/api_run.h"

namespace vorquel::checkd {

// A response that reads run to its end. fd is the connection's socket,
// watched while no result is ready so that a client that left stops its
// run at once (its undecided domains are then never asked).
MHD_Response* MakeApiResponse(std::unique_ptr<ApiRun> run, int fd);

}  // namespace vorquel::checkd
