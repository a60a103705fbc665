#pragma once

// The script injected at document start into the app's own pages: it defines window.__ZEMBRA_HOST__ on top of the
// "zembra" message handler. Replies arrive as {ok, value} or {ok, error}; a rejection is always the shell's plain
// text, never an Error object. onEvent is what the shell calls, in order, for each event.

namespace zembra::gtk {

inline constexpr const char* bridge_script = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZEMBRA_HOST__')) return;
  const channel = window.webkit.messageHandlers.zembra;
  const handlers = new Map();
  const asText = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const send = (message) => {
    let sent;
    try { sent = channel.postMessage(message); } catch (e) { return Promise.reject(asText(e)); }
    return Promise.resolve(sent).then(
      (reply) => (reply && reply.ok ? reply.value : Promise.reject(reply ? String(reply.error) : 'no reply')),
      (e) => Promise.reject(asText(e)));
  };
  const invoke = (cmd, args) => send({ kind: 'invoke', cmd: String(cmd), args: args ?? {} });
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    const name = String(event);
    const entry = { handler };
    if (!handlers.has(name)) handlers.set(name, []);
    handlers.get(name).push(entry);
    return Promise.resolve(() => {
      const list = handlers.get(name) || [];
      const i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
    });
  };
  const pickFolder = () => send({ kind: 'pick_folder' });
  const onEvent = (name, payload) => {
    for (const { handler } of (handlers.get(String(name)) || []).slice()) {
      try { handler(payload); } catch (e) { console.error('zembra event handler failed', e); }
    }
  };
  Object.defineProperty(window, '__ZEMBRA_HOST__', {
    value: Object.freeze({ invoke, listen, pickFolder, onEvent }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace zembra::gtk
