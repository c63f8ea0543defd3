#!/usr/bin/env python3
"""Writes a synthetic corpus with a large Zipfian vocabulary, for the scaling benchmark.

    bench/make_zipf_corpus.py OUTPUT MEGABYTES [--seed N]

Words are drawn from 2,000,000 distinct lower-case words with probability proportional to
1 / rank^1.05, in sentences of 6 to 14 words (about ten) that start with a capital, five
sentences to a line. The same
seed gives the same bytes; the output is cut at MEGABYTES * 10^6 bytes, on a line boundary.
"""
import argparse
import itertools
import random
import sys

VOCABULARY = 2_000_000
EXPONENT = 1.05
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def vocabulary(rng):
    # Distinct words of 2 to 11 letters, the common ones short, as in prose.
    words, seen = [], set()
    while len(words) < VOCABULARY:
        length = 2 + min(9, int(rng.expovariate(0.35)) + len(words).bit_length() // 6)
        w = "".join(rng.choices(LETTERS, k=length))
        if w not in seen:
            seen.add(w)
            words.append(w)
    return words


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("megabytes", type=float)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    words = vocabulary(rng)
    cum = list(itertools.accumulate(1.0 / (r ** EXPONENT) for r in range(1, VOCABULARY + 1)))
    limit = int(args.megabytes * 1_000_000)
    written = 0
    with open(args.output, "wb") as out:
        while written < limit:
            drawn = rng.choices(words, cum_weights=cum, k=100_000)
            lines, at = [], 0
            while at < len(drawn):
                sentences = []
                for _ in range(5):
                    n = rng.randint(6, 14)
                    s = drawn[at:at + n]
                    at += n
                    if s:
                        # A sentence starts with a capital, as in prose: the capitalised
                        # forms are words of their own, so the corpus has more distinct words
                        # than the vocabulary (2.3 million in 1 GB).
                        sentences.append(s[0].capitalize() + " " + " ".join(s[1:]) + ".")
                lines.append(" ".join(sentences))
            block = ("\n".join(lines) + "\n").encode("ascii")
            if written + len(block) > limit:
                block = block[:limit - written]
                block = block[:block.rfind(b"\n") + 1]
                if not block:
                    break
            out.write(block)
            written += len(block)
    return 0


if __name__ == "__main__":
    sys.exit(main())
