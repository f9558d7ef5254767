// A test fixture with the real companion server on loopback, in a private home: its state, its
// port and its token. A fixture that prepares the home first starts the server after that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "companion/recording_app.h"
#include "companion/server.h"
#include "companion/state/state.h"
#include "framework/runtime.h"
#include "testing/temp_home.h"

namespace zeph::webcam {

class RunningCompanion : public testing::Test {
protected:
    void start_server() {
        auto made = create_webcam_state(app);
        ASSERT_TRUE(made);
        state = std::move(*made);
        server = WebcamServer::start(state, runtime.executor());
        ASSERT_TRUE(server);
        port = server->port();
        token = *state.token;
    }
    void TearDown() override {
        if (server) server->stop();
    }

    zeph::test::TempHome home;
    std::shared_ptr<zeph::test::RecordingApp> app = std::make_shared<zeph::test::RecordingApp>();
    framework::Runtime runtime{2};
    WebcamState state;
    std::unique_ptr<WebcamServer> server;
    std::uint16_t port = 0;
    std::string token;
};

}  // namespace zeph::webcam
