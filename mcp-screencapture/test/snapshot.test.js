// The deployed snapshot tool (SNAPSHOT_TOOL, else dist/mcp-server.js) run as an assistant runs
// it: node, the file alone in a temporary home, JSON-RPC lines on its standard streams. The
// desktop program is played by a server on the loopback address. Each test has a home of its
// own, so that they run side by side: starting node is most of their time.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { closeSync, constants, copyFileSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const built = process.env.SNAPSHOT_TOOL ?? join(dirname(fileURLToPath(import.meta.url)), "..", "dist", "mcp-server.js");
const REVISIONS = ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"];
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0xff, 0xd9]);
const TOKEN = "ab".repeat(32);

const homes = [];
after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

// A home with the tool deployed in it: alone in its folder, no package.json beside it, no
// node_modules above it.
function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "zeph-snapshot-"));
  homes.push(home);
  mkdirSync(join(home, ".pellu-webcam"));
  copyFileSync(built, join(home, ".pellu-webcam", "mcp-server.js"));
  return home;
}

function writeRuntime(home, port, token = TOKEN) {
  writeFileSync(join(home, ".pellu-webcam", "runtime.json"), JSON.stringify({ port, token }, null, 2));
}

// A tool process with a line reader: request() sends one message and waits for its answer.
function startTool(home) {
  const script = join(home, ".pellu-webcam", "mcp-server.js");
  const child = spawn(process.execPath, [script], { env: { HOME: home, PATH: process.env.PATH }, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  let next = 1;
  const send = (message) => child.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
  const request = (method, params) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      send({ id, method, params });
    });
  const initialize = async (protocolVersion = "2025-11-25") => {
    const answer = await request("initialize", { protocolVersion, capabilities: {}, clientInfo: { name: "test", version: "1" } });
    send({ method: "notifications/initialized" });
    return answer;
  };
  const call = async (args) => (await request("tools/call", { name: "capture", arguments: args })).result;
  const stop = () =>
    new Promise((resolve) => {
      child.on("exit", resolve);
      child.stdin.end();
    });
  return { initialize, call, request, stop };
}

// The desktop's two routes, answering as `reply` says; every request is recorded.
async function startDesktop(reply) {
  const seen = [];
  const handler = (req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization, body });
      const { status, type, data } = reply(req);
      res.writeHead(status, { "Content-Type": type });
      res.end(data);
    });
  };
  // "localhost" may be either loopback address: one server on each, one port.
  const v4 = createServer(handler);
  await new Promise((resolve) => v4.listen(0, "127.0.0.1", resolve));
  const port = v4.address().port;
  const v6 = createServer(handler);
  await new Promise((resolve) => v6.listen(port, "::1", resolve).on("error", resolve));
  return {
    port,
    seen,
    close: () => Promise.all([v4, v6].map((s) => new Promise((resolve) => s.close(resolve)))),
  };
}

const jpegOrConfigured = (req) =>
  req.url.startsWith("/snapshot")
    ? { status: 200, type: "application/octet-stream", data: JPEG }
    : { status: 200, type: "application/json", data: '{"ok":true}' };

// Each in a home of its own, side by side.
describe("the snapshot tool", { concurrency: true }, () => {
  test("every protocol revision it supports is answered as asked, any other with the newest", async () => {
    const home = makeHome();
    // A process for each, all at once.
    const revisions = [...REVISIONS, "2023-01-01"];
    const answers = await Promise.all(
      revisions.map(async (revision) => {
        const tool = startTool(home);
        const answer = await tool.initialize(revision);
        await tool.stop();
        return answer;
      }),
    );
    revisions.forEach((revision, i) => {
      const answer = answers[i];
      assert.equal(answer.result.protocolVersion, revision === "2023-01-01" ? "2025-11-25" : revision);
      assert.deepEqual(answer.result.serverInfo, { name: "screencapture", version: "1.0.0" });
      assert.deepEqual(answer.result.capabilities.tools, { listChanged: true });
    });
  });

  test("without a runtime file the desktop is not running and nothing is asked", async () => {
    const home = makeHome();
    const desktop = await startDesktop(jpegOrConfigured);
    const tool = startTool(home);
    await tool.initialize();
    const result = await tool.call({ source: "window" });
    assert.deepEqual(result.content, [
      {
        type: "text",
        text: "Pellu desktop app is not running (no ~/.pellu-webcam/runtime.json found). Start the desktop app first.",
      },
    ]);
    assert.equal(desktop.seen.length, 0);
    await tool.stop();
    await desktop.close();
  });

  test("a source is switched with the bearer token, then the snapshot comes with it in the query", async () => {
    const home = makeHome();
    const desktop = await startDesktop(jpegOrConfigured);
    writeRuntime(home, desktop.port);
    const tool = startTool(home);
    await tool.initialize();
    const result = await tool.call({ source: "window" });
    assert.deepEqual(result.content, [{ type: "image", data: JPEG.toString("base64"), mimeType: "image/jpeg" }]);
    assert.equal(result.isError, undefined);
    assert.deepEqual(desktop.seen, [
      { method: "POST", url: "/webcam/configure", authorization: `Bearer ${TOKEN}`, body: '{"sourceType":"window"}' },
      { method: "GET", url: `/snapshot?token=${TOKEN}`, authorization: undefined, body: "" },
    ]);
    // Without a source: the snapshot alone.
    desktop.seen.length = 0;
    assert.equal((await tool.call({})).content[0].type, "image");
    assert.deepEqual(desktop.seen.map((r) => r.url), [`/snapshot?token=${TOKEN}`]);
    await tool.stop();
    await desktop.close();
  });

  test("refusals of the desktop come back as text with their status and body", async () => {
    const home = makeHome();
    const desktop = await startDesktop((req) =>
      req.url.startsWith("/webcam/configure")
        ? { status: 401, type: "application/json", data: '{"error":"Unauthorized"}' }
        : { status: 504, type: "application/json", data: '{"error":"No frame received within 5 seconds"}' },
    );
    writeRuntime(home, desktop.port, "cd".repeat(32));
    const tool = startTool(home);
    await tool.initialize();
    assert.deepEqual((await tool.call({ source: "window" })).content, [
      { type: "text", text: 'Failed to switch to window source: {"error":"Unauthorized"}' },
    ]);
    assert.deepEqual((await tool.call({})).content, [
      { type: "text", text: 'Snapshot failed (HTTP 504): {"error":"No frame received within 5 seconds"}' },
    ]);
    await tool.stop();
    await desktop.close();
  });

  test("a desktop that has gone is unreachable, and a source in capitals is refused unasked", async () => {
    const home = makeHome();
    const desktop = await startDesktop(jpegOrConfigured);
    const port = desktop.port;
    await desktop.close();
    writeRuntime(home, port);
    const tool = startTool(home);
    await tool.initialize();
    assert.deepEqual((await tool.call({ source: "camera" })).content, [
      { type: "text", text: `Failed to connect to Pellu desktop app at localhost:${port}. Is it running?` },
    ]);
    assert.deepEqual((await tool.call({})).content, [
      { type: "text", text: `Failed to connect to Pellu desktop app at localhost:${port}. Is it running?` },
    ]);

    const listening = await startDesktop(jpegOrConfigured);
    writeRuntime(home, listening.port);
    const refused = await tool.call({ source: "Screen" });
    assert.equal(refused.isError, true);
    assert.equal(listening.seen.length, 0);
    await tool.stop();
    await listening.close();
  });
});

// Alone, after the others: the 2 s its answer has are not shared with their start-ups.
test("a pipe in place of the runtime file is not waited on: the desktop is not running", async () => {
  const home = makeHome();
  const desktop = await startDesktop(jpegOrConfigured);
  const runtime = join(home, ".pellu-webcam", "runtime.json");
  rmSync(runtime, { force: true });
  execFileSync("mkfifo", [runtime]);
  const tool = startTool(home);
  try {
    await tool.initialize();
    const started = Date.now();
    const result = await Promise.race([
      tool.call({ source: "window" }),
      new Promise((resolve) => setTimeout(() => resolve({ content: "(no answer within 2 s)" }), 2000)),
    ]);
    assert.deepEqual(result.content, [
      {
        type: "text",
        text: "Pellu desktop app is not running (no ~/.pellu-webcam/runtime.json found). Start the desktop app first.",
      },
    ]);
    assert.ok(Date.now() - started < 2000);
    assert.equal(desktop.seen.length, 0);
  } finally {
    // A reader that did wait on the pipe is let go, so the tool can end.
    try {
      closeSync(openSync(runtime, constants.O_WRONLY | constants.O_NONBLOCK));
    } catch {}
    await tool.stop();
    await desktop.close();
    rmSync(runtime, { force: true });
  }
});
