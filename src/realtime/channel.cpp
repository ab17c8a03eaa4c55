/*
 * Runs the shell's own WebSocket to the service. connect opens a socket asynchronously under the
 * opening_ cancellable, on_connected sends the auth frame with the token, and receive marks the
 * channel live on "ready" and hands other frames to the handlers. A close, a failed opening or no
 * "ready" within kReadyTimeoutMs all lead to closed, which schedules a retry after
 * backoff_delay_ms unless the code is kCloseUnauthorized, in which case the token is wiped and the
 * channel ends. The GLib callbacks hold the raw Channel pointer, so the destructor sets ended_,
 * removes both timers, cancels any opening and disconnects the socket's signals.
 */
#include "realtime/channel.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>

#include "framework/json.hpp"

namespace pelimo::realtime {

// The shift is capped at 5 so it cannot overflow: attempts 0 to 4 give 1000, 2000, 4000, 8000 and
// 16000 ms, and 5 or more give 32000, clamped to 30000.
unsigned backoff_delay_ms(unsigned attempts) {
  constexpr unsigned kMaxMs = 30'000;
  return std::min(kMaxMs, 1000U << std::min(attempts, 5U));
}

// Wipes this token's own characters first, then takes the other's, then wipes whatever the
// moved-from string still holds.
Token& Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    clear();
    value_ = std::move(other.value_);
    other.clear();
  }
  return *this;
}

void Token::clear() {
  // The characters are overwritten before the memory goes back to the allocator.
  if (!value_.empty()) sodium_memzero(value_.data(), value_.size());
  value_.clear();
  value_.shrink_to_fit();
}

Channel::Channel(std::string url, std::string origin, Token token, ChannelHandlers handlers)
    : url_(std::move(url)),
      origin_(std::move(origin)),
      token_(std::move(token)),
      handlers_(std::move(handlers)),
      session_(soup_session_new()) {}

Channel::~Channel() {
  // Set first so that connect and schedule_reconnect refuse to do anything during and after
  // teardown.
  ended_ = true;
  cancel_timers();
  drop_socket();
}

void Channel::cancel_timers() {
  if (retry_timer_) g_source_remove(retry_timer_);
  if (ready_timer_) g_source_remove(ready_timer_);
  retry_timer_ = ready_timer_ = 0;
}

void Channel::drop_socket() {
  if (opening_) {
    // A cancelled opening makes on_connected return early on G_IO_ERROR_CANCELLED, before it
    // touches the channel.
    g_cancellable_cancel(opening_.get());
    opening_.reset();
  }
  if (socket_) {
    // Disconnected before the close so on_closed cannot call back into closed on a channel that is
    // being torn down.
    g_signal_handlers_disconnect_by_data(socket_.get(), this);
    if (soup_websocket_connection_get_state(socket_.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(socket_.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    socket_.reset();
  }
  live_ = false;
}

void Channel::connect() {
  // Only one socket or opening at a time, and without a token there is nothing to authenticate
  // with.
  if (ended_ || token_.empty() || socket_ || opening_) return;
  GObjectPtr<SoupMessage> request(soup_message_new(SOUP_METHOD_GET, url_.c_str()));
  if (!request) {
    // Not an address at all: nothing to retry.
    ended_ = true;
    return;
  }
  opening_.reset(g_cancellable_new());
  soup_session_websocket_connect_async(session_.get(), request.get(), origin_.c_str(), nullptr, G_PRIORITY_DEFAULT,
                                       opening_.get(), on_connected, this);
  // The ready timer spans the whole opening: no "ready" within kReadyTimeoutMs makes
  // on_ready_overdue treat it as a close with code 0.
  if (ready_timer_) g_source_remove(ready_timer_);
  ready_timer_ = g_timeout_add(kReadyTimeoutMs, on_ready_overdue, this);
}

void Channel::on_connected(GObject* session, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GObjectPtr<SoupWebsocketConnection> socket(
      soup_session_websocket_connect_finish(SOUP_SESSION(session), result, out(error)));
  // A cancelled opening belongs to a channel that may be gone already.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // The pointer is only used after the cancel check, since a cancelled opening may belong to a
  // destroyed channel.
  auto* self = static_cast<Channel*>(data);
  self->opening_.reset();
  if (!socket) {
    // A failed handshake counts as a close with code 0, so it is retried with backoff.
    self->closed(0);
    return;
  }
  self->socket_ = std::move(socket);
  g_signal_connect(self->socket_.get(), "message", G_CALLBACK(on_message), self);
  g_signal_connect(self->socket_.get(), "closed", G_CALLBACK(on_closed), self);
  std::string frame = "{\"type\":\"auth\",\"token\":" + json::stringify(json::string(self->token_.value()).get()) + "}";
  soup_websocket_connection_send_text(self->socket_.get(), frame.c_str());
  // The local frame copy holds the token as well, so it is zeroed once sent.
  sodium_memzero(frame.data(), frame.size());
}

void Channel::on_message(SoupWebsocketConnection*, int type, GBytes* message, Channel* self) {
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  self->receive(std::string_view(bytes, size));
}

void Channel::receive(std::string_view text) {
  auto parsed = json::parse(text);
  // An unreadable frame is dropped; the channel stays open.
  if (!parsed || !JSON_NODE_HOLDS_OBJECT(parsed->get())) return;
  JsonObject* frame = json_node_get_object(parsed->get());
  const std::string type = json::get_string(frame, "type");
  if (type.empty()) return;
  // "ready" resets attempts_, so the next failure waits 1 second again.
  if (type == "ready") {
    live_ = true;
    attempts_ = 0;
    if (ready_timer_) g_source_remove(ready_timer_);
    ready_timer_ = 0;
    return;
  }
  // Handlers always get an object: a missing or non-object "data" is replaced by this empty one,
  // which lives only for the handler call.
  json::ObjectPtr empty(json_object_new());
  JsonObject* data = empty.get();
  if (json_object_has_member(frame, "data") && JSON_NODE_HOLDS_OBJECT(json_object_get_member(frame, "data")))
    data = json_object_get_object_member(frame, "data");
  if (handlers_.frame) handlers_.frame(type, data);
}

void Channel::on_closed(SoupWebsocketConnection* socket, Channel* self) {
  self->closed(soup_websocket_connection_get_close_code(socket));
}

void Channel::closed(unsigned short code) {
  drop_socket();
  if (ready_timer_) g_source_remove(ready_timer_);
  ready_timer_ = 0;
  if (code == kCloseUnauthorized) {
    // The token is no good any more: no retry could succeed, and it must not be kept.
    ended_ = true;
    token_.clear();
    // Also removes a pending retry, so nothing reconnects with the cleared token.
    cancel_timers();
    if (handlers_.rejected) handlers_.rejected();
    return;
  }
  schedule_reconnect();
}

void Channel::schedule_reconnect() {
  if (ended_ || token_.empty()) return;
  if (retry_timer_) g_source_remove(retry_timer_);
  retry_timer_ = g_timeout_add(backoff_delay_ms(attempts_), on_retry_due, this);
  // Counted after use, so the first retry waits backoff_delay_ms(0), which is 1 s.
  attempts_ += 1;
}

gboolean Channel::on_retry_due(gpointer data) {
  auto* self = static_cast<Channel*>(data);
  // Zeroed first because G_SOURCE_REMOVE removes the source, and a later g_source_remove on the
  // stale id would be wrong.
  self->retry_timer_ = 0;
  self->connect();
  return G_SOURCE_REMOVE;
}

gboolean Channel::on_ready_overdue(gpointer data) {
  auto* self = static_cast<Channel*>(data);
  self->ready_timer_ = 0;
  self->closed(0);
  return G_SOURCE_REMOVE;
}

}  // namespace pelimo::realtime
