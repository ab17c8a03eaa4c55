-- Mail as synchronised from each mailbox's IMAP server. The sync engine is the only writer.
-- A folder's sync progress (uid_validity, low_uid/high_uid, highest_modseq) is written in the same
-- transaction as the messages it covers, so a restart continues where the last write ended.
CREATE TABLE mail_folders (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,                     -- the full path on the server, decoded from modified UTF-7
  delimiter TEXT NOT NULL DEFAULT '/',
  display_name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  selectable INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 100,
  unread_count INTEGER NOT NULL DEFAULT 0,
  uid_validity INTEGER NOT NULL DEFAULT 0,
  uid_next INTEGER NOT NULL DEFAULT 0,
  highest_modseq TEXT NOT NULL DEFAULT '0',
  low_uid INTEGER NOT NULL DEFAULT 0,      -- every message with low_uid <= uid <= high_uid is held
  high_uid INTEGER NOT NULL DEFAULT 0,
  complete INTEGER NOT NULL DEFAULT 0,     -- nothing older than low_uid is left on the server
  first_sync_done INTEGER NOT NULL DEFAULT 0,
  last_synced_at INTEGER,
  UNIQUE (account_id, name)
);
CREATE INDEX mail_folders_user ON mail_folders (user_id);

CREATE TABLE mail_messages (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  folder_id TEXT NOT NULL REFERENCES mail_folders(id) ON DELETE CASCADE,
  uid INTEGER NOT NULL,
  message_id TEXT NOT NULL DEFAULT '',
  thread_id TEXT NOT NULL,
  from_name TEXT NOT NULL DEFAULT '',
  from_email TEXT NOT NULL DEFAULT '',
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  reply_to_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  snippet TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  answered INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  UNIQUE (folder_id, uid)
);
CREATE INDEX mail_messages_order ON mail_messages (folder_id, date DESC, id DESC);
CREATE INDEX mail_messages_unread ON mail_messages (folder_id, seen, date DESC, id DESC);
CREATE INDEX mail_messages_thread ON mail_messages (thread_id);
CREATE INDEX mail_messages_message_id ON mail_messages (account_id, message_id);
CREATE INDEX mail_messages_flagged ON mail_messages (folder_id, flagged, date DESC, id DESC);

-- Which conversation a Message-ID belongs to, so a reply finds its thread even once the message it
-- answers has been deleted or lives in another folder.
CREATE TABLE mail_thread_refs (
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  PRIMARY KEY (account_id, message_id)
) WITHOUT ROWID;

-- Bodies and parts are fetched when a message is first opened, and then kept.
CREATE TABLE mail_bodies (
  message_id TEXT PRIMARY KEY REFERENCES mail_messages(id) ON DELETE CASCADE,
  html TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE TABLE mail_parts (
  message_id TEXT NOT NULL REFERENCES mail_messages(id) ON DELETE CASCADE,
  part TEXT NOT NULL,
  filename TEXT NOT NULL,
  content_type TEXT NOT NULL,
  inline INTEGER NOT NULL,
  content_id TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (message_id, part)
);

-- People a user's mail came from or went to, for the recipient field.
CREATE TABLE mail_contacts (
  user_id TEXT NOT NULL,
  email_key TEXT NOT NULL,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  count INTEGER NOT NULL,
  last INTEGER NOT NULL,
  PRIMARY KEY (user_id, email_key)
) WITHOUT ROWID;

-- Search over subject, addresses and preview; trigram, so any part of a word is found.
CREATE VIRTUAL TABLE mail_search USING fts5 (subject, addresses, preview, content='', contentless_delete=1, tokenize='trigram');
CREATE TRIGGER mail_messages_search_insert AFTER INSERT ON mail_messages BEGIN
  INSERT INTO mail_search (rowid, subject, addresses, preview)
  VALUES (new.rowid, new.subject, new.from_name || ' ' || new.from_email || ' ' || new.to_json || ' ' || new.cc_json, new.snippet);
END;
CREATE TRIGGER mail_messages_search_delete AFTER DELETE ON mail_messages BEGIN
  DELETE FROM mail_search WHERE rowid = old.rowid;
END;
