// The shell's own realtime connection to the service, for the time the page is gone: the same
// protocol as the page's (an "auth" frame, then "ready", then the user's changes), the same backoff
// of 1, 2, 4, 8, 16 and then 30 seconds, and the end of it all when the service refuses the token.
#pragma once

#include <json-glib/json-glib.h>

#include <functional>
#include <string>
#include <string_view>

#include "framework/glib_ptr.hpp"

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace pelimo::realtime {

/** The close code of a socket whose token the service does not (or no longer) accept. */
inline constexpr unsigned short kCloseUnauthorized = 4401;
/** An opening that brings no "ready" in this time is a dead connection: it is replaced. */
inline constexpr unsigned kReadyTimeoutMs = 15'000;

/** The wait before reconnection attempt `attempts` (counted from 0). */
unsigned backoff_delay_ms(unsigned attempts);

/** A bearer token held in memory only, and overwritten when it goes. */
class Token {
 public:
  Token() = default;
  explicit Token(std::string value) : value_(std::move(value)) {}
  ~Token() { clear(); }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  Token(Token&& other) noexcept : value_(std::move(other.value_)) { other.clear(); }
  Token& operator=(Token&& other) noexcept;

  bool empty() const { return value_.empty(); }
  const std::string& value() const { return value_; }
  void clear();

 private:
  std::string value_;
};

struct ChannelHandlers {
  /** A frame other than "ready", its type and data (an object; never null). */
  std::function<void(std::string_view type, JsonObject* data)> frame;
  /** The service refused the token: the channel has ended and forgotten it. */
  std::function<void()> rejected;
};

class Channel {
 public:
  /** `url`: the service's WebSocket address (ws: or wss:); `origin`: the page's origin, which the
   *  service checks as it would the page's own socket. */
  Channel(std::string url, std::string origin, Token token, ChannelHandlers handlers);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void connect();
  /** Whether the current socket has said "ready". */
  bool live() const { return live_; }

 private:
  static void on_connected(GObject* session, GAsyncResult* result, gpointer self);
  static void on_message(SoupWebsocketConnection* socket, int type, GBytes* message, Channel* self);
  static void on_closed(SoupWebsocketConnection* socket, Channel* self);
  static gboolean on_retry_due(gpointer self);
  static gboolean on_ready_overdue(gpointer self);

  void drop_socket();
  void closed(unsigned short code);
  void schedule_reconnect();
  void receive(std::string_view text);
  void cancel_timers();

  std::string url_;
  std::string origin_;
  Token token_;
  ChannelHandlers handlers_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<GCancellable> opening_;
  GObjectPtr<SoupWebsocketConnection> socket_;
  unsigned attempts_ = 0;
  guint retry_timer_ = 0;
  guint ready_timer_ = 0;
  bool live_ = false;
  bool ended_ = false;
};

}  // namespace pelimo::realtime
