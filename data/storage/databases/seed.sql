-- The seed database shipped with KORVANE. It is seed-marked twice (database role and the
-- "SEED" source text), so every reader recognises it and refuses it as a source. The journal
-- stays in rollback mode so the file reads from a read-only installation directory.
PRAGMA journal_mode=DELETE;
BEGIN;
CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE genes(symbol TEXT PRIMARY KEY, quantity INTEGER NOT NULL CHECK(quantity > 0),
                   codepoint INTEGER NOT NULL, symbol_type TEXT NOT NULL);
CREATE TABLE reconstruction(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE source_chunks(sequence INTEGER PRIMARY KEY, text TEXT NOT NULL);
INSERT INTO metadata(key, value) VALUES
  ('project', 'KORVANE'),
  ('project_version', '0.3.1'),
  ('schema_version', '6'),
  ('database_role', 'seed_read_only'),
  ('source_storage', 'chunked'),
  ('source_name', 'seed'),
  ('source_type', 'TEXT'),
  ('source_text', 'SEED'),
  ('source_sha256', 'da5e401cb3ff5a148bb25fede7956a50cb990c4635f99fce1bb428f5b047c8b9'),
  ('source_chunk_count', '1'),
  ('character_count', '4'),
  ('unique_symbol_count', '3'),
  ('variation_mode', 'exact'),
  ('variation_count', '12'),
  ('variation_log10', '1.079181246048'),
  ('variation_digits', '2'),
  ('word_count', '1'),
  ('line_count', '1'),
  ('sanitizer_version', '1-stream'),
  ('case_sensitive', 'true'),
  ('space_significant', 'true'),
  ('unsupported_characters_removed', '0');
INSERT INTO genes(symbol, quantity, codepoint, symbol_type) VALUES
  ('D', 1, 68, 'letter'), ('E', 2, 69, 'letter'), ('S', 1, 83, 'letter');
INSERT INTO source_chunks(sequence, text) VALUES(1, 'SEED');
COMMIT;
