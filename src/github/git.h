// The local git side of publishing a project: whether a folder is already on GitHub, and the
// push sequence (init, identity, .gitignore additions, commit, origin, push of main). git runs
// by argument list with nothing on its standard input; the sign-in's token reaches only the
// push, through that one process's environment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "github/config.h"
#include "support/expected.h"

namespace zeph::github {

// Every env file but the example, private keys and key stores, and the package tools' credential
// files are among them: none of these may leave the machine.
inline constexpr std::array<std::string_view, 45> SHIP_IT_IGNORE_ENTRIES = {"node_modules/",
                                                                            ".pnp.*",
                                                                            ".next/",
                                                                            "out/",
                                                                            "dist/",
                                                                            "build/",
                                                                            ".turbo/",
                                                                            ".vercel/",
                                                                            ".output/",
                                                                            ".nuxt/",
                                                                            ".env",
                                                                            ".env.local",
                                                                            ".env.*.local",
                                                                            ".env.production",
                                                                            ".env.development",
                                                                            ".env.staging",
                                                                            ".env.*",
                                                                            "!.env.example",
                                                                            "*.pem",
                                                                            "*.key",
                                                                            "*.p12",
                                                                            "*.pfx",
                                                                            "*.keystore",
                                                                            "*.jks",
                                                                            "id_rsa*",
                                                                            "id_dsa*",
                                                                            "id_ecdsa*",
                                                                            "id_ed25519*",
                                                                            ".npmrc",
                                                                            ".pypirc",
                                                                            ".netrc",
                                                                            ".git-credentials",
                                                                            ".DS_Store",
                                                                            "Thumbs.db",
                                                                            ".idea/",
                                                                            ".vscode/",
                                                                            "*.swp",
                                                                            "*.swo",
                                                                            "npm-debug.log*",
                                                                            "yarn-debug.log*",
                                                                            "yarn-error.log*",
                                                                            ".pnpm-debug.log*",
                                                                            "coverage/",
                                                                            ".pellu-github/",
                                                                            "*.tsbuildinfo"};

// Whether a file of this name (the last part of its path) holds secrets: an env file other than
// ".env.example", a private key or key store, a credential file.
bool is_secret_file_name(std::string_view name);

// A remote address taken apart: URL form (scheme://[user@]host[:port]/path), the SSH short form
// ([user@]host:path) or a local path (no host).
struct RemoteAddress {
    std::string host;  // host[:port], the host in small letters; empty for a local path
    std::string path;  // after the host, without the leading "/" or ":"
    // The address without a password, and without any user at all in an http(s) address.
    std::string shown;
};
RemoteAddress parse_remote(std::string_view address);

// The one HTTPS address, <github_web>/<owner>/<name>.git, for every form of a GitHub clone
// address; an address on any other host unchanged.
std::string normalize_clone_url(const GitHubConfig& config, const std::string& clone_url);

// `old` with the header and every entry it lacks appended, or none when it lacks none.
std::optional<std::string> append_missing_ignore_entries(std::string_view old);

// {hasGit, remote} and, with a remote, {htmlUrl, isGitHub, repoName}. Never fails.
nlohmann::json check_repo(const GitHubConfig& config, const std::string& project_dir);

// "Pushed successfully", or the first failed step's message. An origin on another host is left
// alone (nothing changes); a project whose tree or history holds a secret file pushes nothing.
// The current branch goes to main without being renamed, never forced.
Expected<std::string> push_repo(const GitHubConfig& config, const std::string& project_dir, const std::string& clone_url);

}  // namespace zeph::github
