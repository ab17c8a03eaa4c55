/*
 * Supplies the JavaScript for both halves of the bridge and the snippet that pushes an event. The
 * main-world script turns invoke into a 'pelimo-bridge:call' DOM event whose JSON carries a
 * numeric id, and keeps the promise in pending. The isolated-world script, the only one that can
 * reach the handler, forwards command and args with postMessage. It answers with a
 * 'pelimo-bridge:reply' event that carries the same id. Events go the other way: delivery's
 * snippet calls __pelimoBridgeDeliver in the isolated world, which re-dispatches the text as
 * 'pelimo-bridge:event' for the main world's listeners.
 */
#include "framework/bridge/scripts.hpp"

#include <string>

namespace pelimo::framework::bridge_scripts {

// Runs only in the top frame and only when the handler exists. A call whose detail is not a
// string, is not JSON, or is not an object is dropped with no reply. The handler's answer is
// passed on untouched as value, and the main world parses it as JSON text. __pelimoBridgeDeliver
// is defined with defineProperty defaults, so the page cannot overwrite it.
std::string_view isolated_world() {
  return R"JS((() => {
  'use strict';
  if (window.top !== window || !window.webkit || !window.webkit.messageHandlers.pelimo) return;
  const handler = window.webkit.messageHandlers.pelimo;
  const reply = (message) =>
    document.dispatchEvent(new CustomEvent('pelimo-bridge:reply', { detail: JSON.stringify(message) }));
  document.addEventListener('pelimo-bridge:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    if (!request || typeof request !== 'object') return;
    const id = request.id;
    handler.postMessage(JSON.stringify({ command: String(request.command), args: request.args ?? null })).then(
      (answer) => reply({ id, ok: true, value: answer }),
      (error) => reply({ id, ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) }),
    );
  });
  Object.defineProperty(window, '__pelimoBridgeDeliver', {
    value: (text) => document.dispatchEvent(new CustomEvent('pelimo-bridge:event', { detail: text })),
  });
})();)JS";
}

// Takes JSON, Error, Promise, CustomEvent, setTimeout and dispatchEvent at start, so globals the
// page replaces later do not reach the bridge's calls. Ids rise from 1, and a reply is removed
// from pending when matched, so a second reply with the same id is ignored. A listener's exception
// is rethrown from setTimeout, so the other listeners still run. unlisten deletes the local
// handler first and calls the shell only if it was still registered, so a second call sends
// nothing.
std::string_view main_world() {
  return R"JS((() => {
  'use strict';
  if (window.top !== window || window.__PELIMO_BRIDGE__) return;
  const parse = JSON.parse, stringify = JSON.stringify, ErrorType = Error, PromiseType = Promise;
  const CustomEventType = CustomEvent, schedule = setTimeout;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  document.addEventListener('pelimo-bridge:reply', (event) => {
    let message;
    try { message = parse(event.detail); } catch { return; }
    const call = pending.get(message?.id);
    if (!call) return;
    pending.delete(message.id);
    if (!message.ok) return call.reject(new ErrorType(String(message.error)));
    try { call.resolve(parse(message.value)); } catch { call.reject(new ErrorType('the shell sent an answer that is not JSON')); }
  });
  document.addEventListener('pelimo-bridge:event', (event) => {
    let message;
    try { message = parse(event.detail); } catch { return; }
    for (const id of message?.listeners ?? []) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try { handler(message.payload); } catch (error) { schedule(() => { throw error; }); }
    }
  });
  const invoke = (command, args = {}) =>
    new PromiseType((resolve, reject) => {
      const id = nextId++;
      let text;
      try { text = stringify({ id, command: String(command), args }); } catch (error) {
        return reject(new ErrorType(`arguments of command \`${command}\` are not JSON: ${error.message}`));
      }
      pending.set(id, { resolve, reject });
      dispatch(new CustomEventType('pelimo-bridge:call', { detail: text }));
    });
  const listen = async (event, handler) => {
    const id = await invoke('plugin:event|listen', { event });
    handlers.set(id, handler);
    return async () => {
      if (!handlers.delete(id)) return;
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  };
  Object.defineProperty(window, '__PELIMO_BRIDGE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";
}

// The && guard makes the snippet do nothing where the isolated script returned early, for example
// when there is no handler.
std::string delivery(std::string_view message_json) {
  // JSON text is a valid JavaScript string literal once wrapped as a JSON string itself; the
  // caller passes an already JSON-encoded string.
  return "window.__pelimoBridgeDeliver && window.__pelimoBridgeDeliver(" + std::string(message_json) + ");";
}

}  // namespace pelimo::framework::bridge_scripts
