#!/usr/bin/env python3
"""The peer of batch analysis: a plain Python script that counts letters, words, word pairs and
word triples of entity databases with collections.Counter, the way one would write it by hand.

    python_baseline.py DB... [--text FILE]   (--text counts a plain UTF-8 file instead)

Prints the totals it found, so that a run can be checked against KORVANE's figures.
"""
import collections
import re
import sqlite3
import sys

# A word: letters and digits, with single hyphens or apostrophes between them.
WORD = re.compile(r"[^\W_]+(?:['\-\u2010\u2011\u2019][^\W_]+)*")


def sources(args):
    if args and args[0] == "--text":
        with open(args[1], encoding="utf-8") as f:
            yield f.read()
        return
    for path in args:
        con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            yield "".join(row[0] for row in con.execute("SELECT text FROM source_chunks ORDER BY sequence"))
        finally:
            con.close()


def main(args):
    letters = collections.Counter()
    words = collections.Counter()
    pairs = collections.Counter()
    triples = collections.Counter()
    for text in sources(args):
        letters.update(c for c in text if c.isalpha())
        tokens = WORD.findall(text)
        words.update(tokens)
        pairs.update(zip(tokens, tokens[1:]))
        triples.update(zip(tokens, tokens[1:], tokens[2:]))
    print(f"letters {sum(letters.values())} words {sum(words.values())} distinct {len(words)} "
          f"pairs {len(pairs)} triples {len(triples)}")


if __name__ == "__main__":
    main(sys.argv[1:])
