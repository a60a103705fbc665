#pragma once

// The script injected at document start into the app's own pages (top frame only): it defines
// window.__ZEMBRA_HOST__ on top of the "zembra" message handler. Each call carries the window's token, which only
// this script holds, so the shell takes no call from another frame, and an id no other page load repeats. The shell
// answers by calling onReply with the id and {ok, value} or {ok, error}; a rejection is always the shell's plain
// text, never an Error object. onEvent is what the shell calls, in order, for each event; wasHeard tells the shell
// whether the last event of a name reached a listener; closeAnswered tells the window that the page's quit dialog for
// the close of that number was answered "Keep working".

#include <string>
#include <string_view>

namespace zembra::gtk {

// The script with token (letters, digits and hyphens only) built in.
inline std::string bridge_script(std::string_view token) {
    constexpr std::string_view before_token = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZEMBRA_HOST__')) return;
  const token = ')JS";
    constexpr std::string_view after_token = R"JS(';
  const channel = window.webkit.messageHandlers.zembra;
  // Bound now, before any page script runs, so that no script can stand in for it and read the token.
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();
  const calls = new Map();
  // Random per page load, so that an answer to a call of an earlier load can never settle a call of this one.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join('');
  let sequence = 0;
  const asText = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const send = (message) => new Promise((resolve, reject) => {
    sequence += 1;
    const id = `${load}-${sequence}`;
    calls.set(id, { resolve, reject });
    try { post({ ...message, token, id }); } catch (e) { calls.delete(id); reject(asText(e)); }
  });
  const onReply = (id, reply) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (reply && reply.ok) call.resolve(reply.value); else call.reject(reply ? String(reply.error) : 'no reply');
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
  const closeAnswered = (close) => send({ kind: 'close_answered', close: Number(close) });
  const heard = new Map();
  const onEvent = (name, payload) => {
    const listeners = (handlers.get(String(name)) || []).slice();
    heard.set(String(name), listeners.length > 0);
    for (const { handler } of listeners) {
      try { handler(payload); } catch (e) { console.error('zembra event handler failed', e); }
    }
  };
  const wasHeard = (name) => heard.get(String(name)) === true;
  Object.defineProperty(window, '__ZEMBRA_HOST__', {
    value: Object.freeze({ invoke, listen, pickFolder, closeAnswered, onEvent, onReply, wasHeard }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
    return std::string(before_token).append(token).append(after_token);
}

}  // namespace zembra::gtk
