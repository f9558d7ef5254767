#include "framework/bridge.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "support/compare.h"
#include "support/utf8.h"

namespace zeph::framework {
namespace {

// Kept in one piece so that the injected source is easy to read in the webview's inspector.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  const secret = '@SECRET@';
  const settings = @SETTINGS@;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@HANDLER@'];
  if (!port) return;
  const post = port.postMessage.bind(port);
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;

  function transformCallback(callback, once) {
    const id = nextCallback++;
    callbacks.set(id, { callback: callback, once: !!once });
    return id;
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return null;
  }

  function invoke(cmd, args) {
    const raw = bytesOf(args);
    const message = raw ? { secret: secret, cmd: cmd, raw: raw } : { secret: secret, cmd: cmd, args: args === undefined ? {} : args };
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post(text).then(function (reply) {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      if (cmd === 'plugin:event|listen' && args && typeof args.event === 'string') {
        if (!listeners.has(args.event)) listeners.set(args.event, new Map());
        listeners.get(args.event).set(answer.ok, args.handler);
      }
      return answer.ok;
    }, function (error) {
      throw String(error && error.message || error);
    });
  }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
  }

  function unregisterListener(event, eventId) {
    const byId = listeners.get(event);
    if (!byId || !byId.has(eventId)) return;
    callbacks.delete(byId.get(eventId));
    byId.delete(eventId);
  }

  // Each event once, with its listeners as [handler, id] pairs in the order they hear it.
  function deliver(events) {
    for (const item of events) {
      for (const [handler, id] of item.to) {
        const entry = callbacks.get(handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(handler);
        try {
          entry.callback({ event: item.event, id: id, payload: item.payload });
        } catch (e) {
          console.error('[bridge] listener failed:', e);
        }
      }
    }
  }

  const fixed = function (value) { return { value: Object.freeze(value), writable: false, configurable: false, enumerable: false }; };
  Object.defineProperty(window, '__ZEPH_BRIDGE__', fixed({ invoke: invoke, transformCallback: transformCallback, convertFileSrc: convertFileSrc }));
  Object.defineProperty(window, '__ZEPH_EVENTS__', fixed({ unregisterListener: unregisterListener }));
  Object.defineProperty(window, '__ZEPH_SETTINGS__', fixed(settings));
  Object.defineProperty(window, '__ZEPH_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The code unit of the escape at `at` (a backslash, "u" and four hex digits), if there is one.
std::optional<unsigned> escape_at(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    for (size_t i = at + 2; i < at + 6; ++i)
        if (!is_hex(text[i])) return std::nullopt;
    return static_cast<unsigned>(std::stoul(std::string(text.substr(at + 2, 4)), nullptr, 16));
}

// `text` with every lone surrogate escape inside a string replaced by `replacement`; nothing
// when it holds none.
std::optional<std::string> replace_lone_surrogates(std::string_view text, std::string_view replacement) {
    std::string out;
    bool in_string = false;
    bool replaced = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out.push_back(c);
            ++i;
        } else if (c == '"') {
            in_string = false;
            out.push_back(c);
            ++i;
        } else if (c != '\\') {
            out.push_back(c);
            ++i;
        } else if (auto unit = escape_at(text, i); unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
            auto next = escape_at(text, i + 6);
            if (*unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 12;
            } else {
                out.append(replacement);
                replaced = true;
                i += 6;
            }
        } else {
            out.append(text.substr(i, std::min<size_t>(2, text.size() - i)));
            i += 2;
        }
    }
    if (!replaced) return std::nullopt;
    return out;
}

constexpr std::string_view kLoneSurrogate = "lone surrogate in hex escape";

// Parses `text`; with lone surrogates in it, parses it with each one replaced, and names the
// members of args that held one: those that differ between two different replacements.
Json parse_message(std::string_view text, std::map<std::string, std::string, std::less<>>& unreadable) {
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_discarded()) return message;
    auto plain = replace_lone_surrogates(text, "\\ufffd");
    if (!plain) return message;
    message = Json::parse(*plain, nullptr, false);
    Json marked = Json::parse(*replace_lone_surrogates(text, "\\ufffc"), nullptr, false);
    if (!message.is_object() || !message.contains("args") || !message["args"].is_object() || !marked.is_object()) return message;
    const Json& other = marked.contains("args") ? marked["args"] : Json();
    for (auto& [key, value] : message["args"].items()) {
        if (!other.is_object() || !other.contains(key) || other[key] != value)
            unreadable.emplace(key, std::string(kLoneSurrogate));
    }
    return message;
}

}  // namespace

std::string bridge_script(std::string_view secret, std::string_view page_settings) {
    // Re-encoded as ASCII-only JSON, which is a JavaScript expression as it stands.
    Json settings = Json::parse(page_settings, nullptr, false);
    if (!settings.is_object()) settings = Json::object();
    std::string script(kScript);
    replace_all(script, "@SECRET@", secret);
    replace_all(script, "@HANDLER@", kBridgeHandler);
    // Last, so that no text of a value is taken for a placeholder.
    replace_all(script, "@SETTINGS@", settings.dump(-1, ' ', true, Json::error_handler_t::replace));
    return script;
}

std::string safe_dump(const Json& value) {
    if (value.is_string())
        if (auto text = json_string(value.get_ref<const std::string&>())) return std::move(*text);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A terminal's output is mostly plain text: it is copied in runs, and only what JSON escapes is
// written out one by one, as the library's writer writes it.
std::optional<std::string> json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    out += '"';
    std::size_t run = 0;  // where the bytes not yet copied begin
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_char_length(text.substr(i));
            if (length == 0) return std::nullopt;
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: out += fmt::format("\\u{:04x}", c);
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
    return out;
}

Expected<BridgeCall> parse_bridge_message(std::string_view text, std::string_view secret) {
    auto unauthorized = [] { return fail(ErrorKind::PermissionDenied, std::string(kUnauthorizedCall)); };
    std::map<std::string, std::string, std::less<>> unreadable;
    Json message = parse_message(text, unreadable);
    if (message.is_discarded() || !message.is_object()) return unauthorized();
    auto s = message.find("secret");
    if (s == message.end() || !s->is_string() || secret.empty() || !constant_time_equal(s->get_ref<const std::string&>(), secret))
        return unauthorized();
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return fail(ErrorKind::InvalidData, "malformed bridge call: no command name");
    BridgeCall call;
    call.command = cmd->get<std::string>();
    if (auto raw = message.find("raw"); raw != message.end()) {
        auto bytes = detail::read_value<std::vector<std::uint8_t>>(*raw);
        if (!bytes) return fail(ErrorKind::InvalidData, "malformed bridge call: " + bytes.error().message);
        call.raw = std::move(*bytes);
    } else if (auto args = message.find("args"); args != message.end()) {
        call.args = std::move(*args);
        call.unreadable = std::move(unreadable);
    }
    return call;
}

std::string bridge_reply(const CommandResult& result) {
    if (result) return safe_dump(Json{{"ok", *result}});
    return safe_dump(Json{{"err", result.error()}});
}

std::string delivery_script(const std::vector<PageDelivery>& deliveries) {
    std::size_t size = 64;
    for (auto& d : deliveries) size += d.payload->text.size() + d.event.size() + 48;
    std::string script;
    script.reserve(size);
    script += "window.__ZEPH_DELIVER__ && window.__ZEPH_DELIVER__([";
    for (std::size_t i = 0; i < deliveries.size();) {
        const PageDelivery& first = deliveries[i];
        // The listeners of one event share its text; an object or array stays one copy a
        // listener, as each parsed its own before.
        const bool shared = !first.payload->value.is_structured();
        if (i > 0) script += ',';
        script += R"({"event":)";
        script += safe_dump(first.event);
        script += R"(,"payload":)";
        script += first.payload->text;
        script += R"(,"to":[)";
        std::size_t j = i;
        do {
            if (j > i) script += ',';
            script += fmt::format("[{},{}]", deliveries[j].handler, deliveries[j].id);
            ++j;
        } while (shared && j < deliveries.size() && deliveries[j].payload == first.payload);
        script += "]}";
        i = j;
    }
    script += "]);";
    return script;
}

std::vector<PageMark> parse_page_marks(std::string_view text) {
    constexpr std::size_t kMostMarks = 16;
    constexpr std::size_t kLongestStage = 64;
    std::vector<PageMark> marks;
    Json value = Json::parse(text, nullptr, false);
    if (!value.is_array()) return marks;
    for (const Json& entry : value) {
        if (marks.size() == kMostMarks) break;
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) continue;
        const auto& stage = entry[0].get_ref<const std::string&>();
        double age = entry[1].get<double>();
        bool printable = std::all_of(stage.begin(), stage.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (stage.empty() || stage.size() > kLongestStage || !printable || !std::isfinite(age) || age < 0) continue;
        marks.push_back({stage, age});
    }
    return marks;
}

}  // namespace zeph::framework
