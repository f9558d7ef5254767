// The snapshot tool an assistant runs over stdio: one "capture" tool that takes a JPEG from
// the desktop program's companion server. The server's port and token are read from
// ~/.pellu-webcam/runtime.json on every call, so a restarted desktop is found again.
import { constants } from "node:fs";
import { open, stat } from "node:fs/promises";
import { homedir } from "node:os";
import { join } from "node:path";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const NOT_RUNNING =
  "Pellu desktop app is not running (no ~/.pellu-webcam/runtime.json found). Start the desktop app first.";

const text = (message) => ({ content: [{ type: "text", text: message }] });

// The runtime file is small; anything larger is not the desktop's.
const RUNTIME_LIMIT = 64 * 1024;

// The file only when it is a regular one: a pipe or a device in its place is refused at once,
// never waited on (the open does not wait, and what it opened is checked before it is read).
async function readRegularFile(path, limit) {
  const before = await stat(path);
  if (!before.isFile() || before.size > limit) throw new Error(`${path}: not a regular file within ${limit} bytes`);
  const handle = await open(path, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOCTTY);
  try {
    const opened = await handle.stat();
    if (!opened.isFile() || opened.size > limit) throw new Error(`${path}: not a regular file within ${limit} bytes`);
    return await handle.readFile("utf8");
  } finally {
    await handle.close();
  }
}

async function readRuntime() {
  try {
    const runtime = JSON.parse(await readRegularFile(join(homedir(), ".pellu-webcam", "runtime.json"), RUNTIME_LIMIT));
    return { port: runtime.port, token: runtime.token };
  } catch {
    return null;
  }
}

export async function capture({ source }) {
  const runtime = await readRuntime();
  if (!runtime) return text(NOT_RUNNING);
  const base = `http://localhost:${runtime.port}`;
  const unreachable = text(`Failed to connect to Pellu desktop app at localhost:${runtime.port}. Is it running?`);

  if (source !== undefined) {
    try {
      const answer = await fetch(`${base}/webcam/configure`, {
        method: "POST",
        headers: { Authorization: `Bearer ${runtime.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ sourceType: source }),
      });
      if (!answer.ok) return text(`Failed to switch to ${source} source: ${await answer.text()}`);
    } catch {
      return unreachable;
    }
  }

  let snapshot;
  try {
    snapshot = await fetch(`${base}/snapshot?token=${runtime.token}`);
  } catch {
    return unreachable;
  }
  if (!snapshot.ok) return text(`Snapshot failed (HTTP ${snapshot.status}): ${await snapshot.text()}`);
  const data = Buffer.from(await snapshot.arrayBuffer()).toString("base64");
  return { content: [{ type: "image", data, mimeType: "image/jpeg" }] };
}

const server = new McpServer({ name: "screencapture", version: "1.0.0" });

server.registerTool(
  "capture",
  {
    description:
      "Capture an image from the Pellu desktop app. Can capture from the webcam, full screen, or a specific window. Returns a JPEG image.",
    inputSchema: {
      source: z
        .enum(["screen", "window", "camera"])
        .optional()
        .describe(
          "Capture source: 'screen' for full screen, 'window' for a specific window, 'camera' for the webcam. If omitted, captures whatever is currently active.",
        ),
    },
  },
  capture,
);

await server.connect(new StdioServerTransport());
