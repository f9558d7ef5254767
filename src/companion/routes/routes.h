// The companion server's route table: every route of every kind, in the order the router tries
// them.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "companion/http/router.h"
#include "companion/state/state.h"

namespace zeph::webcam {

// Every route of the companion server. Session routes run their daemon conversations on
// `executor`.
Router build_router(WebcamState state, boost::asio::any_io_executor executor);

}  // namespace zeph::webcam
