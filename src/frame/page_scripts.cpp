/*
 * Supplies the JavaScript injected into pages: a fetch replacement for app: URLs, a guard hiding
 * the Qt web channel outside the app's top-level page, a link-click handler, and the bridge
 * exposing window.__HALVO_IPC__. The bridge speaks JSON text over the web channel object named
 * halvo. Calls carry an id and the window key and are settled by "answer" messages, while "event"
 * and "channel" messages go to listeners and channel callbacks.
 */
#include "frame/page_scripts.h"

#include <nlohmann/json.hpp>

namespace halvo::frame {

// Only app: documents get the replacement. Requests to app: URLs go through XMLHttpRequest and are
// rebuilt as a Response; other URLs and requests that cannot be constructed use the native fetch.
// A status of 0 is read as 200, and 204, 205 and 304 get a null body because a Response cannot
// carry one for those statuses.
std::string_view fetch_shim_script() {
  return R"JS((function () {
  'use strict';
  if (location.protocol !== 'app:') return;
  var nativeFetch = window.fetch.bind(window);
  function headersFrom(xhr) {
    var h = new Headers();
    xhr.getAllResponseHeaders().trim().split(/[\r\n]+/).forEach(function (line) {
      var i = line.indexOf(':');
      if (i > 0) { try { h.append(line.slice(0, i).trim(), line.slice(i + 1).trim()); } catch (e) {} }
    });
    return h;
  }
  window.fetch = function (input, init) {
    var request;
    try { request = new Request(input, init); } catch (e) { return nativeFetch(input, init); }
    var url = new URL(request.url, location.href);
    if (url.protocol !== 'app:') return nativeFetch(input, init);
    var signal = (init && init.signal) || request.signal;
    return request.arrayBuffer().then(function (body) {
      return new Promise(function (resolve, reject) {
        if (signal && signal.aborted) { reject(new DOMException('The user aborted a request.', 'AbortError')); return; }
        var xhr = new XMLHttpRequest();
        xhr.open(request.method, url.href, true);
        xhr.responseType = 'arraybuffer';
        request.headers.forEach(function (value, name) { xhr.setRequestHeader(name, value); });
        var onAbort = function () { xhr.abort(); };
        if (signal) signal.addEventListener('abort', onAbort);
        xhr.onload = function () {
          if (signal) signal.removeEventListener('abort', onAbort);
          var status = xhr.status || 200;
          var nullBody = status === 204 || status === 205 || status === 304;
          var response = new Response(nullBody ? null : xhr.response, { status: status, statusText: xhr.statusText, headers: headersFrom(xhr) });
          try { Object.defineProperty(response, 'url', { value: url.href }); } catch (e) {}
          resolve(response);
        };
        xhr.onerror = function () { if (signal) signal.removeEventListener('abort', onAbort); reject(new TypeError('Failed to fetch')); };
        xhr.onabort = function () { reject(new DOMException('The user aborted a request.', 'AbortError')); };
        var method = request.method.toUpperCase();
        xhr.send(method === 'GET' || method === 'HEAD' || body.byteLength === 0 ? null : body);
      });
    });
  };
})();)JS";
}

std::string_view channel_guard_script() {
  return R"JS((function () {
  'use strict';
  if (window.top === window && location.protocol === 'app:' && location.host === 'localhost') return;
  try { delete window.qt; } catch (e) {}
  if (window.qt) { try { Object.defineProperty(window, 'qt', { value: undefined }); } catch (e) {} }
})();)JS";
}

// Acts only in the top-level document, on a primary click without meta or alt, on an anchor that
// opens in a new tab or is ctrl- or shift-clicked. composedPath also finds anchors inside shadow
// roots. Without the bridge it does nothing, leaving the browser's default.
std::string_view link_click_script() {
  return R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var allowed = /^(https?:|mailto:|tel:)/i;
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.tagName === 'A') { anchor = node; break; }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    if (!allowed.test(anchor.href)) return;
    var ipc = window.__HALVO_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: anchor.href }).catch(function (e) { console.error('opening link failed:', e); });
  });
})();)JS";
}

std::string bridge_script(std::string_view channel_script, std::string_view key, std::string_view label) {
  // The key and label go in as JSON strings, so no text of theirs can end
  // the literal.
  std::string out = "(function () {\n'use strict';\n";
  out += "if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;\n";
  out += "var KEY = " + nlohmann::json(std::string(key)).dump() + ";\n";
  out += "var LABEL = " + nlohmann::json(std::string(label)).dump() + ";\n";
  // The channel script is pasted in ahead of the bridge code, which constructs a QWebChannel from
  // qt.webChannelTransport at its end.
  out += channel_script;
  // Sends made before the web channel connects are queued as JSON text and flushed in order once
  // the halvo object arrives. Byte arguments travel base64-encoded in a bytes field, converted
  // 0x8000 bytes per fromCharCode call. A call whose message cannot be built or sent is removed
  // from pending and rejected at once. Channel ids are channelBase plus a counter below
  // CHANNEL_SPAN (0x200000), with a new random base drawn when the counter runs out. A channel
  // serializes as "__CHANNEL__:<id>" through toJSON, so it can be passed inside arguments.
  out += R"JS(
var pending = new Map();
var listeners = new Map();
var channels = new Map();
// Call and channel ids carry a random prefix of this document, so that no
// answer or channel message meant for an earlier document of the window
// finds a call or channel of this one.
function randomBits() {
  var r = new Uint32Array(1);
  crypto.getRandomValues(r);
  return r[0] & 0x7fffffff;
}
var CHANNEL_SPAN = 0x200000;
var callPrefix = randomBits().toString(36) + '.' + randomBits().toString(36) + '.';
var nextId = 1;
var nextListener = 1;
var channelBase = randomBits() * CHANNEL_SPAN;
var nextChannel = 1;
var queue = [];
var transport = null;
function send(message) {
  var text = JSON.stringify(message);
  if (transport) transport.invoke(text); else queue.push(text);
}
function invoke(cmd, args) {
  return new Promise(function (resolve, reject) {
    var id = callPrefix + nextId++;
    pending.set(id, { resolve: resolve, reject: reject });
    try {
      var message = { id: id, cmd: String(cmd), key: KEY };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = encodeBase64(args);
      else message.args = args === undefined ? {} : args;
      send(message);
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
    }
  });
}
function encodeBase64(data) {
  var bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  var bin = '';
  for (var i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}
function decodeBase64(text) {
  var bin = atob(text);
  var bytes = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes.buffer;
}
function receive(text) {
  var m;
  try { m = JSON.parse(text); } catch (e) { return; }
  if (m.kind === 'answer') {
    var p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.value);
  } else if (m.kind === 'event') {
    var set = listeners.get(m.event);
    if (!set) return;
    Array.from(set.values()).forEach(function (cb) {
      try { cb({ event: m.event, payload: m.payload }); } catch (e) { console.error(e); }
    });
  } else if (m.kind === 'channel') {
    var handler = channels.get(m.channel);
    if (handler) { try { handler(decodeBase64(m.data)); } catch (e) { console.error(e); } }
  }
}
var ipc = Object.freeze({
  label: LABEL,
  invoke: invoke,
  listen: function (event, cb) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, cb);
    return id;
  },
  unlisten: function (event, id) {
    var set = listeners.get(event);
    if (set) set.delete(id);
  },
  emit: function (event, payload, target) {
    var args = { event: event, payload: payload === undefined ? null : payload };
    if (target !== undefined) args.target = target;
    return invoke(target === undefined ? 'plugin:event|emit' : 'plugin:event|emit_to', args).then(function () {});
  },
  channel: function (onmessage) {
    if (nextChannel >= CHANNEL_SPAN) {
      channelBase = randomBits() * CHANNEL_SPAN;
      nextChannel = 1;
    }
    var id = channelBase + nextChannel++;
    channels.set(id, onmessage);
    return {
      id: id,
      toJSON: function () { return '__CHANNEL__:' + id; },
      release: function () { channels.delete(id); }
    };
  }
});
Object.defineProperty(window, '__HALVO_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
new QWebChannel(qt.webChannelTransport, function (channel) {
  var host = channel.objects.halvo;
  host.message.connect(receive);
  transport = host;
  var waiting = queue;
  queue = [];
  waiting.forEach(function (text) { host.invoke(text); });
});
})();
)JS";
  // In the page, an answer with ok false rejects the call's promise with its value. Answers and
  // channel messages for unknown ids are dropped, and a throwing listener is logged to the console
  // without stopping the others.
  return out;
}

}  // namespace halvo::frame
