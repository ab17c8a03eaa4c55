-- The operators' console without whole-table reads.

-- A user's mailboxes by status: the user list counts each user's mailboxes, paused ones and failing
-- ones with one index seek each. (With an index on the user alone the planner took the status index
-- and walked every paused or failing mailbox of the service for each user shown.)
DROP INDEX accounts_by_user;
CREATE INDEX accounts_by_user_status ON accounts(user_id, sync_status);
CREATE INDEX accounts_by_provider ON accounts(provider);
-- The failing mailboxes in the order the console lists them, without sorting them each time.
CREATE INDEX accounts_in_error ON accounts(last_synced_at DESC, id) WHERE sync_status = 'error';

-- The last 30 days of the operators' event log counted type by type, each a range of this index: no
-- whole-log read and no sort (grouping the time range by type sorted every event of the month).
DROP INDEX audit_events_by_time;
CREATE INDEX audit_events_by_type_time ON audit_events(type, created_at);

-- What each mailbox's stored mail costs, kept as the mail changes, so the figures add up one row per
-- mailbox instead of every message. `text_chars` is the length of the subjects and previews.
CREATE TABLE mail_usage (
  account_id TEXT PRIMARY KEY,
  messages INTEGER NOT NULL DEFAULT 0,
  text_chars INTEGER NOT NULL DEFAULT 0,
  size_bytes INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

INSERT INTO mail_usage (account_id, messages, text_chars, size_bytes)
  SELECT account_id, COUNT(*), SUM(length(subject) + length(snippet)), SUM(size) FROM mail_messages GROUP BY account_id;

CREATE TRIGGER mail_usage_insert AFTER INSERT ON mail_messages BEGIN
  INSERT INTO mail_usage (account_id, messages, text_chars, size_bytes)
  VALUES (new.account_id, 1, length(new.subject) + length(new.snippet), new.size)
  ON CONFLICT (account_id) DO UPDATE SET messages = messages + 1, text_chars = text_chars + excluded.text_chars,
    size_bytes = size_bytes + excluded.size_bytes;
END;
CREATE TRIGGER mail_usage_delete AFTER DELETE ON mail_messages BEGIN
  UPDATE mail_usage SET messages = messages - 1, text_chars = text_chars - length(old.subject) - length(old.snippet),
    size_bytes = size_bytes - old.size
  WHERE account_id = old.account_id;
END;
CREATE TRIGGER mail_usage_update AFTER UPDATE OF account_id, subject, snippet, size ON mail_messages BEGIN
  UPDATE mail_usage SET messages = messages - 1, text_chars = text_chars - length(old.subject) - length(old.snippet),
    size_bytes = size_bytes - old.size
  WHERE account_id = old.account_id;
  INSERT INTO mail_usage (account_id, messages, text_chars, size_bytes)
  VALUES (new.account_id, 1, length(new.subject) + length(new.snippet), new.size)
  ON CONFLICT (account_id) DO UPDATE SET messages = messages + 1, text_chars = text_chars + excluded.text_chars,
    size_bytes = size_bytes + excluded.size_bytes;
END;
-- A removed mailbox's figures go with it (its mail may be dropped before or after its row).
CREATE TRIGGER mail_usage_account_gone AFTER DELETE ON accounts BEGIN
  DELETE FROM mail_usage WHERE account_id = old.id;
END;
