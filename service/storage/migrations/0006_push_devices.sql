-- A push registration belongs to the device (the session) that made it: signing that device out
-- withdraws it, and deleting the user withdraws them all. No registration was ever kept in the table of
-- the first version, so it is made again rather than altered.
DROP TABLE push_registrations;
CREATE TABLE push_registrations (
  kind TEXT NOT NULL,                         -- webpush, apns or fcm
  key TEXT NOT NULL,                          -- endpoint URL for web push, device token otherwise
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  subscription TEXT,                          -- web push: the subscription's JSON (endpoint and keys)
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
);
CREATE INDEX push_registrations_by_user ON push_registrations(user_id);
CREATE INDEX push_registrations_by_session ON push_registrations(session_id);
