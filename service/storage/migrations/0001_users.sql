-- Users, their sessions and confirmations, settings, muted senders, push registrations, mailboxes with
-- their encrypted credentials, and the event log.

CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,                 -- trimmed and lower-cased
  display_name TEXT NOT NULL DEFAULT '',
  email_verified INTEGER NOT NULL DEFAULT 0,
  is_admin INTEGER NOT NULL DEFAULT 0,
  password_hash TEXT,                         -- scrypt$N$r$p$salt$key
  settings TEXT NOT NULL DEFAULT '{}',        -- JSON, the Settings record without mutedSenders
  created_at INTEGER NOT NULL,
  last_active_at INTEGER
);

-- In the order they were muted (rowid).
CREATE TABLE muted_senders (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  PRIMARY KEY (user_id, email)
);

CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,            -- SHA-256 of the bearer token; the token is never kept
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_user ON sessions(user_id);

CREATE TABLE verification_codes (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER NOT NULL
);

CREATE TABLE link_tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('verify', 'reset')),
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX link_tokens_by_user ON link_tokens(user_id);

-- The service's own mail as sent (never its code or link): how often an address was mailed.
CREATE TABLE service_mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  to_address TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX service_mail_by_address ON service_mail(to_address, kind, created_at);

CREATE TABLE push_registrations (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,                          -- endpoint URL for web push, device token otherwise
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  subscription TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
);

CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL,                    -- trimmed and lower-cased: one mailbox per address and user
  display_name TEXT NOT NULL DEFAULT '',
  sender_name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT '',
  auth_type TEXT NOT NULL DEFAULT 'password',
  sync_status TEXT NOT NULL DEFAULT 'pending',
  sync_error TEXT NOT NULL DEFAULT '',
  paused_reason TEXT NOT NULL DEFAULT '',
  last_synced_at INTEGER,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL,
  imap_username TEXT NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL,
  smtp_username TEXT NOT NULL,
  credentials BLOB NOT NULL,                  -- AES-256-GCM under the service key, bound to the account id
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, email_key)
);

-- Every change a user's clients should learn of, in order.
CREATE TABLE events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX events_by_user ON events(user_id, seq);

-- What happened to users and mailboxes (sign-ups, confirmations, mailboxes added and removed), for the
-- operator; kept after the user is gone.
CREATE TABLE audit_events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  user_id TEXT NOT NULL,
  props TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE INDEX audit_events_by_type ON audit_events(type, seq);
