-- What the operators' console pages through and counts, so none of its pages reads whole tables.
CREATE INDEX users_by_created ON users(created_at DESC, id DESC);
CREATE INDEX users_by_active ON users(last_active_at);
CREATE INDEX accounts_by_user ON accounts(user_id);
CREATE INDEX accounts_by_status ON accounts(sync_status, paused_reason);
CREATE INDEX audit_events_by_user ON audit_events(user_id, seq);
CREATE INDEX audit_events_by_time ON audit_events(created_at);
CREATE INDEX mail_messages_by_account ON mail_messages(account_id);
