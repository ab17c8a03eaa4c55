-- One row per draft send, written before the SMTP transaction: a retry of the same send (the reply was
-- lost) finds it and answers the first outcome instead of delivering the message again.
CREATE TABLE mail_sends (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  send_key TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('sending', 'sent')),
  message_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, send_key)
);
