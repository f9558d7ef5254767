#include "pty/create.h"

#include "pty/inproc.h"

namespace zeph::pty {

void to_json(framework::Json& j, const PtyCreated& created) { j = framework::Json{{"id", created.id}}; }

Expected<PtyCreated> create_pty(const EventSinkPtr& sink, PtyState& state, const CreatePtyArgs& args) {
    if (args.persistent_name) {
        // Daemon-backed terminals take this road once the multiplexer client is here.
        return fail(ErrorKind::Other, "persistent sessions are not available in this build");
    }
    auto id = spawn_inproc_pty(sink, state, args.id, args.rows, args.cols, args.cwd);
    if (!id) return fail(id.error());
    return PtyCreated{*id};
}

}  // namespace zeph::pty
