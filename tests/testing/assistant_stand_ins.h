// The window suites' stand-in assistant and npm: a claude that leaves a mark of the folder it
// ran in, and an npm that records what it was asked, prints a line, waits, prints another (CR LF,
// as a terminal shows them) and puts the codex it installs on PATH.
#pragma once

#include <filesystem>
#include <string>

#include "testing/stand_in.h"

namespace zeph::test {

struct AssistantStandIns {
    std::filesystem::path claude_ran;  // one line a run: the folder claude ran in
    std::filesystem::path npm_args;    // one line a run: npm's arguments
};

// Writes claude and npm into `bin`, their records beside it in `home`. npm runs `wait` (shell
// lines) between its "fetching <package>" and its `added` line.
inline AssistantStandIns write_assistant_stand_ins(const std::filesystem::path& bin, const std::filesystem::path& home,
                                                   const std::string& wait, const std::string& added) {
    AssistantStandIns out{home / "claude-ran.txt", home / "npm-args.txt"};
    write_stand_in(bin, "claude", "pwd >> '" + out.claude_ran.string() + "'\n");
    const std::string codex = (bin / "codex").string();
    write_stand_in(bin, "npm",
                   "printf '%s\\n' \"$*\" >> '" + out.npm_args.string() + "'\n" + "printf 'fetching %s\\r\\n' \"$3\"\n" + wait +
                       "printf '" + added + "\\r\\n'\n" + "if [ \"$3\" = @openai/codex ]; then printf '#!/bin/sh\\n' > '" +
                       codex + "'; chmod 755 '" + codex + "'; fi\n");
    return out;
}

}  // namespace zeph::test
