-- A message that links two conversations merges them: every Message-ID noted for the one is moved to
-- the other, found by conversation.
CREATE INDEX mail_thread_refs_by_thread ON mail_thread_refs(account_id, thread_id);
