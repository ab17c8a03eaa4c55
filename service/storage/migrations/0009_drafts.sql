-- The drafts this service saved into a mailbox's Drafts folder. The message on the mail server is what
-- other mail clients see; this row keeps the draft's stable id, how it was started, and its fields
-- exactly as the client saved them. A row whose message is gone (sent, discarded, deleted elsewhere)
-- stays, so that its owner may save it again under the same id and nobody else can take that id.
CREATE TABLE mail_drafts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  -- the store's id of the draft's current message in Drafts; '' while it has none
  message_id TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL,
  reply_to TEXT NOT NULL DEFAULT '',
  fields_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX mail_drafts_message ON mail_drafts (message_id);
