#include "github/commands.h"

#include "framework/app.h"
#include "framework/command_table.h"
#include "github/git.h"
#include "github/repos.h"
#include "github/sign_in.h"
#include "github/token_store.h"
#include "support/blocking.h"

namespace zeph::github {

namespace {

using framework::App;
using Reply = Expected<Json>;

}  // namespace

// Requests and git wait on the blocking pools, never on the runtime's workers; a push, which
// lasts as long as the server takes, on the one for long work.
void register_github_commands(framework::CommandRegistry& commands) {
    using framework::async_command;
    async_command(commands, "github_device_start", [](App&) {
        auto work = [] { return device_start(GitHubConfig::current()); };
        return run_blocking(std::move(work));
    });
    async_command(commands, "github_device_poll", {"deviceCode", "interval"},
                  [](App&, std::string device_code, std::optional<std::uint32_t> interval) {
                      auto work = [device_code = std::move(device_code), interval] {
                          return device_poll(GitHubConfig::current(), device_code, interval.value_or(5));
                      };
                      return run_blocking(std::move(work));
                  });
    async_command(commands, "github_auth_status",
                  [](App&) -> boost::asio::awaitable<Json> { co_return auth_status(GitHubConfig::current()); });
    async_command(commands, "github_get_token",
                  [](App&) -> boost::asio::awaitable<Json> { co_return stored_access_token(GitHubConfig::current()); });
    async_command(commands, "github_disconnect",
                  [](App&) -> boost::asio::awaitable<Expected<void>> { co_return remove_stored_token(GitHubConfig::current()); });
    async_command(commands, "github_list_repos", {"page"}, [](App&, std::optional<std::uint32_t> page) {
        auto work = [page] { return list_repos(GitHubConfig::current(), page.value_or(1)); };
        return run_blocking(std::move(work));
    });
    async_command(commands, "github_create_repo", {"name", "description", "private"},
                  [](App&, std::string name, std::optional<std::string> description, bool is_private) {
                      auto work = [name = std::move(name), description = std::move(description), is_private] {
                          return create_repo(GitHubConfig::current(), name, description, is_private);
                      };
                      return run_blocking(std::move(work));
                  });
    async_command(commands, "github_check_repo", {"projectDir"}, [](App&, std::string project_dir) {
        auto work = [project_dir = std::move(project_dir)]() -> Reply {
            return check_repo(GitHubConfig::current(), project_dir);
        };
        return run_blocking(std::move(work));
    });
    async_command(commands, "github_push_repo", {"projectDir", "cloneUrl"},
                  [](App&, std::string project_dir, std::string clone_url) {
                      auto work = [project_dir = std::move(project_dir), clone_url = std::move(clone_url)]() -> Reply {
                          auto pushed = push_repo(GitHubConfig::current(), project_dir, clone_url);
                          if (!pushed) return fail(std::move(pushed).error());
                          return Json(*pushed);
                      };
                      return run_long_blocking(std::move(work));
                  });
}

}  // namespace zeph::github
