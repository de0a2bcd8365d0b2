-- Accounts, tokens and key/value settings.

-- The library has one owner. The unique index on a constant gives every row
-- the same key, so a second user is refused by the schema itself, even when
-- two set-ups race. Allowing more users means dropping that index.
CREATE TABLE users (
    id            TEXT PRIMARY KEY,
    username      TEXT NOT NULL UNIQUE COLLATE NOCASE,
    -- Argon2id in PHC form: the parameters travel inside the string.
    password_hash TEXT NOT NULL,
    -- Raising it revokes every session of the user at once.
    tokens_epoch  INTEGER NOT NULL DEFAULT 0,
    created_at    TEXT NOT NULL,
    updated_at    TEXT NOT NULL
);
CREATE UNIQUE INDEX users_single_owner ON users ((1));

-- Sessions (id = the token's jti) and API keys (SHA-256 of the key; the key
-- itself is never stored).
CREATE TABLE api_tokens (
    id             TEXT PRIMARY KEY,
    user_id        TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind           TEXT NOT NULL CHECK (kind IN ('session', 'api_key')),
    audience       TEXT NOT NULL CHECK (audience IN ('native', 'subsonic')),
    label          TEXT,
    secret_hash    TEXT UNIQUE,
    issued_at      TEXT NOT NULL,
    expires_at     TEXT,
    revoked_at     TEXT,
    last_used_at   TEXT,
    client_agent   TEXT,
    client_address TEXT
);

CREATE TABLE settings (
    key        TEXT PRIMARY KEY,
    value      TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
