#include "companion/routes/routes.h"

#include "companion/routes/build/routes.h"
#include "companion/routes/discover/discover.h"
#include "companion/routes/files/files.h"
#include "companion/routes/sessions/sessions.h"
#include "companion/routes/webcam/media.h"
#include "companion/routes/webcam/status.h"

namespace zeph::webcam {

Router build_router(WebcamState state, boost::asio::any_io_executor executor) {
    std::vector<Route> routes;
    for (auto* add : {&status_routes, &file_routes, &discover_routes, &media_routes}) {
        auto more = (*add)(state);
        routes.insert(routes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    auto builds = build::build_routes(state, executor);
    routes.insert(routes.end(), std::make_move_iterator(builds.begin()), std::make_move_iterator(builds.end()));
    auto sessions = session_routes(std::move(executor));
    routes.insert(routes.end(), std::make_move_iterator(sessions.begin()), std::make_move_iterator(sessions.end()));
    return Router(std::move(state), std::move(routes), machine_name());
}

}  // namespace zeph::webcam
