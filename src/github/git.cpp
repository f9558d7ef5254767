#include "github/git.h"

#include <algorithm>
#include <cctype>

#include "github/token_store.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::github {
namespace {

namespace fs = std::filesystem;

std::string without_git_suffix(std::string text) {
    while (text.ends_with(".git")) text.resize(text.size() - 4);
    return text;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// Extra variables replace inherited ones of the same name; `drop` takes inherited ones away.
std::vector<std::string> child_environment(const std::vector<std::string>& extra, bool (*drop)(std::string_view name)) {
    std::vector<std::string> env;
    for (auto& entry : platform::environment_strings()) {
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        bool replaced = std::any_of(extra.begin(), extra.end(),
                                    [&](const std::string& e) { return std::string_view(e).substr(0, e.find('=')) == name; });
        if (!replaced && !(drop && drop(name))) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// What could show or redirect the push's credentials: traces, and configuration given to the
// program from outside that would come after ours.
bool credential_sensitive(std::string_view name) {
    return name.starts_with("GIT_TRACE") || name == "GIT_CURL_VERBOSE" || name == "GIT_CONFIG_PARAMETERS" ||
           name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_") || name == "GIT_ASKPASS" ||
           name == "SSH_ASKPASS";
}

struct GitRun {
    std::vector<std::string> env;  // nothing: inherited plus GIT_TERMINAL_PROMPT=0
    std::string secret;            // never appears in a message; git's credential helper reads it
};

Expected<std::string> run_git(const std::string& dir, const std::vector<std::string>& args, const GitRun& run = {}) {
    platform::ProcessSpec spec{
        .program = "git",
        .args = args,
        .cwd = fs::path(dir),
        .env = run.env.empty() ? child_environment({"GIT_TERMINAL_PROMPT=0"}, nullptr) : run.env,
    };
    // git leads a group of its own, so that its HTTP helper goes down with this program.
    platform::CaptureOptions options{.own_process_group = true};
    int secret_fd = -1;
    if (!run.secret.empty()) {
        auto pipe = platform::pipe_holding(run.secret);
        if (!pipe) return fail(pipe.error().kind, "Failed to run git: " + pipe.error().message, pipe.error().os_code);
        secret_fd = options.pass_fd = *pipe;
    }
    auto result = platform::run_capture(spec, {}, options);
    if (secret_fd >= 0) platform::close_descriptor(secret_fd);
    if (!result) return fail(result.error().kind, "Failed to run git: " + result.error().message, result.error().os_code);
    if (result->exit_code == 0) return utf8_lossy(result->out);
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    std::string error_text(trim_unicode_space(utf8_lossy(result->err)));
    if (!run.secret.empty()) error_text = replace_all(std::move(error_text), run.secret, "***");
    return fail(ErrorKind::Other, "git " + joined + " failed: " + error_text);
}

// The push's environment: a low-speed limit, so that a silent server ends the push with git's
// error. With the token: the user's own credential helpers dropped (one that stores would write
// it in clear), then a helper for the GitHub host alone that reads it from a pipe git hands down
// as descriptor 3. The pipe gives it once, to the helper git asks first; nothing else the push
// runs (a project's hooks) finds it in the environment or, later, in the pipe.
GitRun push_run(const GitHubConfig& config, const std::optional<std::string>& token) {
    GitRun run;
    std::vector<std::string> config_entries = {"http.lowSpeedLimit", "1024", "http.lowSpeedTime",
                                               std::to_string(config.push_stall_seconds)};
    if (token) {
        run.secret = *token;
        for (std::string e : {std::string("credential.helper"), std::string(), "credential." + config.web + ".helper",
                              std::string("!f() { test \"$1\" = get || exit 0; printf 'username=x-access-token\\npassword='; "
                                          "cat <&3; printf '\\n'; }; f")})
            config_entries.push_back(std::move(e));
    }
    std::vector<std::string> extra = {"GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_COUNT=" + std::to_string(config_entries.size() / 2)};
    for (std::size_t i = 0; i < config_entries.size(); i += 2) {
        extra.push_back("GIT_CONFIG_KEY_" + std::to_string(i / 2) + "=" + config_entries[i]);
        extra.push_back("GIT_CONFIG_VALUE_" + std::to_string(i / 2) + "=" + config_entries[i + 1]);
    }
    run.env = child_environment(extra, &credential_sensitive);
    return run;
}

// Every path the push would publish that is named like a secret: in the index about to be
// committed, and in every commit of the history (the files each one added).
Expected<std::vector<std::string>> secret_files(const std::string& dir) {
    // git's -z lists: names apart by NUL (the log puts a line break before each commit's names).
    auto secret_names = [](const std::string& out) {
        std::vector<std::string> names;
        for (std::size_t start = 0; start < out.size();) {
            auto end = std::min(out.find('\0', start), out.size());
            std::string_view name(out.data() + start, end - start);
            while (!name.empty() && name.front() == '\n') name.remove_prefix(1);
            const auto slash = name.rfind('/');
            if (is_secret_file_name(slash == std::string_view::npos ? name : name.substr(slash + 1)) &&
                std::find(names.begin(), names.end(), name) == names.end())
                names.emplace_back(name);
            start = end + 1;
        }
        return names;
    };
    std::vector<std::string> found = secret_names(ZEPH_TRY(run_git(dir, {"ls-files", "-z"})));
    if (run_git(dir, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
        const auto history = ZEPH_TRY(
            run_git(dir, {"log", "-z", "-m", "--no-renames", "--diff-filter=A", "--name-only", "--format=", "HEAD"}));
        const std::size_t in_tree = found.size();
        for (auto& name : secret_names(history))
            if (std::find(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(in_tree), name) ==
                found.begin() + static_cast<std::ptrdiff_t>(in_tree))
                found.push_back(name + " (in an earlier commit)");
    }
    return found;
}

// The push goes on only with the entries in place: without them secrets would be committed.
Expected<void> ensure_ignore_entries(const fs::path& dir) {
    auto file = dir / ".gitignore";
    std::error_code ec;
    // The project's own file: a pipe or device in its place is refused, a link is written through.
    auto old = platform::read_regular_file(file, {.max_bytes = 1 << 20});
    if (!old && fs::symlink_status(file, ec).type() != fs::file_type::not_found)
        return fail(old.error().kind, "Failed to read .gitignore: " + old.error().message, old.error().os_code);
    auto updated = append_missing_ignore_entries(old ? *old : std::string());
    if (!updated) return {};
    auto written = platform::write_file_atomic(file, *updated,
                                               {.create_parents = false, .keep_existing_mode = true, .through_links = true});
    if (!written)
        return fail(written.error().kind, "Failed to write .gitignore: " + written.error().message, written.error().os_code);
    return {};
}

}  // namespace

bool is_secret_file_name(std::string_view name) {
    auto starts = [&](std::string_view p) { return name.starts_with(p); };
    auto ends = [&](std::string_view s) { return name.size() > s.size() && name.ends_with(s); };
    if (name == ".env" || (starts(".env.") && name != ".env.example")) return true;
    for (auto key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
        if (starts(key)) return true;
    for (auto store : {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks"})
        if (ends(store)) return true;
    for (auto credentials : {".npmrc", ".pypirc", ".netrc", ".git-credentials"})
        if (name == credentials) return true;
    return false;
}

RemoteAddress parse_remote(std::string_view address) {
    RemoteAddress out;
    auto scheme_end = address.find("://");
    if (scheme_end != std::string_view::npos) {
        std::string scheme = ascii_lower(address.substr(0, scheme_end));
        std::string_view rest = address.substr(scheme_end + 3);
        std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
        std::string_view after = rest.substr(authority.size());
        std::string_view user;
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            user = authority.substr(0, at);
            authority = authority.substr(at + 1);
        }
        out.host = ascii_lower(authority);
        out.path = std::string(after.starts_with('/') ? after.substr(1) : after);
        std::string kept_user;
        if (!user.empty() && scheme != "http" && scheme != "https") kept_user = std::string(user.substr(0, user.find(':'))) + "@";
        out.shown = std::string(address.substr(0, scheme_end + 3)) + kept_user + std::string(authority) + std::string(after);
        return out;
    }
    auto colon = address.find(':');
    if (colon != std::string_view::npos && address.substr(0, colon).find('/') == std::string_view::npos) {
        std::string_view before = address.substr(0, colon);
        std::string_view user;
        if (auto at = before.rfind('@'); at != std::string_view::npos) {
            user = before.substr(0, at);
            before = before.substr(at + 1);
        }
        out.host = ascii_lower(before);
        out.path = std::string(address.substr(colon + 1));
        std::string kept_user = user.empty() ? "" : std::string(user.substr(0, user.find(':'))) + "@";
        out.shown = kept_user + std::string(before) + ":" + out.path;
        return out;
    }
    out.path = std::string(address);
    out.shown = std::string(address);
    return out;
}

std::string normalize_clone_url(const GitHubConfig& config, const std::string& clone_url) {
    auto remote = parse_remote(clone_url);
    if (remote.host.empty() || remote.host != parse_remote(config.web).host) return clone_url;
    std::string path = remote.path;
    while (path.ends_with('/')) path.pop_back();
    return config.web + "/" + without_git_suffix(std::move(path)) + ".git";
}

std::optional<std::string> append_missing_ignore_entries(std::string_view old) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= old.size();) {
        auto end = std::min(old.find('\n', start), old.size());
        std::string_view line = old.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(trim_unicode_space(line));
        start = end + 1;
    }
    std::vector<std::string_view> missing;
    for (auto entry : SHIP_IT_IGNORE_ENTRIES)
        if (std::find(lines.begin(), lines.end(), entry) == lines.end()) missing.push_back(entry);
    if (missing.empty()) return std::nullopt;
    std::string text(old);
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += "\n# Added by ZephForge Ship It\n";
    for (auto entry : missing) (text += entry) += '\n';
    return text;
}

nlohmann::json check_repo(const GitHubConfig& config, const std::string& project_dir) {
    std::error_code ec;
    if (!fs::is_directory(project_dir, ec)) return {{"hasGit", false}, {"remote", nullptr}};
    auto result = platform::run_capture(
        {.program = "git", .args = {"remote", "get-url", "origin"}, .cwd = fs::path(project_dir)});
    if (!result || result->exit_code != 0)
        return {{"hasGit", fs::exists(fs::path(project_dir) / ".git", ec)}, {"remote", nullptr}};
    auto remote = parse_remote(trim_unicode_space(utf8_lossy(result->out)));
    const bool on_github = !remote.host.empty() && remote.host == parse_remote(config.web).host;
    std::string name = remote.shown.substr(remote.shown.rfind('/') == std::string::npos ? 0 : remote.shown.rfind('/') + 1);
    return {
        {"hasGit", true},
        {"htmlUrl", on_github ? config.web + "/" + without_git_suffix(remote.path) : remote.shown},
        {"isGitHub", on_github},
        {"remote", remote.shown},
        {"repoName", without_git_suffix(name)},
    };
}

Expected<std::string> push_repo(const GitHubConfig& config, const std::string& project_dir, const std::string& clone_url) {
    auto token = load_stored_token(config);
    if (!token) return fail(ErrorKind::PermissionDenied, "Not authenticated with GitHub");
    const std::string plain = normalize_clone_url(config, clone_url);
    std::error_code ec;
    if (!fs::is_directory(project_dir, ec)) return fail(ErrorKind::NotFound, "Directory not found: " + project_dir);

    // An origin elsewhere is the user's own: Ship It neither replaces it nor changes anything else.
    const std::string github_host = parse_remote(config.web).host;
    std::error_code exists_ec;
    if (fs::exists(fs::path(project_dir) / ".git", exists_ec)) {
        if (auto origin = run_git(project_dir, {"remote", "get-url", "origin"})) {
            auto remote = parse_remote(trim_unicode_space(*origin));
            if (remote.host != github_host && std::string(trim_unicode_space(*origin)) != plain)
                return fail(
                    ErrorKind::InvalidInput,
                    "This project's remote \"origin\" is " + remote.shown +
                        ", not on GitHub: nothing was changed. Remove or rename that remote to publish the project here.");
        }
    }

    ZEPH_TRY(run_git(project_dir, {"init"}));
    if (token->username) {
        (void)run_git(project_dir, {"config", "user.name", *token->username});
        (void)run_git(project_dir, {"config", "user.email", *token->username + "@" + config.noreply_domain});
    }
    ZEPH_TRY(ensure_ignore_entries(project_dir));
    // Out of the index, so that files ignored from now on leave the repository.
    (void)run_git(project_dir, {"rm", "-r", "--cached", "."});
    ZEPH_TRY(run_git(project_dir, {"add", "-A"}));
    const auto secrets = ZEPH_TRY(secret_files(project_dir));
    if (!secrets.empty()) {
        std::string message =
            "Nothing was pushed: these files hold secrets and must never leave this machine. Take them out of the "
            "project and its history, then try again.";
        for (const auto& path : secrets) message += "\n" + path;
        return fail(ErrorKind::InvalidInput, std::move(message));
    }
    (void)run_git(project_dir, {"commit", "-m", "Ship it via ZephForge"});  // nothing to commit is fine
    (void)run_git(project_dir, {"remote", "remove", "origin"});
    ZEPH_TRY(run_git(project_dir, {"remote", "add", "origin", "--", plain}));
    // The current branch, whatever its name, becomes main there; here it keeps its name. Never
    // forced: a repository that already has other history refuses the push and keeps it.
    const bool to_github = plain.starts_with(config.web + "/");
    GitRun push = push_run(config, to_github ? std::optional<std::string>(token->access_token) : std::nullopt);
    ZEPH_TRY(run_git(project_dir, {"push", "-u", "origin", "HEAD:main"}, push));
    return std::string("Pushed successfully");
}

}  // namespace zeph::github
