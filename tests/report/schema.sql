-- The evidence record's tables as docs/database.md describes them, for the
-- report's fixture databases.
CREATE TABLE runs (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER,
                   port TEXT, host TEXT, pid INTEGER);
CREATE TABLE readings (t INTEGER NOT NULL, raw INTEGER NOT NULL, level REAL NOT NULL,
                       run INTEGER REFERENCES runs(id));
CREATE TABLE recordings (id INTEGER PRIMARY KEY, file TEXT NOT NULL, started INTEGER NOT NULL,
                         ended INTEGER NOT NULL, trigger TEXT NOT NULL, threshold REAL,
                         lmax REAL, laeq REAL, sha256 TEXT, paused_ms INTEGER, run INTEGER);
CREATE TABLE pauses (recording INTEGER REFERENCES recordings(id), started INTEGER,
                     ended INTEGER);
CREATE TABLE notes (t INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE events (t INTEGER NOT NULL, run INTEGER, kind TEXT NOT NULL, detail TEXT);
