#!/usr/bin/env python3
"""Checks the language file that the build made against the text source.

  check_texts.py --source texts.txt --emb DIR --cpconv TOOL
      the language file parses, has one section per id in id order with the filler sections in
      their places, every text of every language is there, non-empty, quoted, and reads back
      exactly as written in the source after the trip through the code page; the placeholders
      begin with "<"; and a reader that drops the first and last character of a value (as the
      program's text table does) gets the text.
  check_texts.py --source texts.txt --widths
      every text fits the width its entry gives, measured in the outlines the program's fonts
      are drawn from (exit 77, skipped, when those fonts are not installed).
"""
import argparse
import os
import sys

import cptool
import textsource

PLACEHOLDERS = (383, 527)


def fail(problems):
    for p in problems:
        print("FAIL:", p)
    print("%d problem(s)" % len(problems))
    sys.exit(1)


def check_language_file(source, emb, cpconv):
    path = os.path.join(emb, "tarvik.i18n.txt")
    if not os.path.exists(path):
        fail(["%s is missing" % path])
    with open(path, "rb") as f:
        raw = f.read()
    problems = []
    if b"\r" in raw:
        problems.append("the language file holds carriage returns")
    try:
        sections = textsource.parse_language_file(cptool.decode(cpconv, path))
    except (textsource.SourceError, cptool.ConversionError) as e:
        fail([str(e)])
    if len(sections) != source.count:
        problems.append("%d sections, expected %d" % (len(sections), source.count))
    for tid, (name, keys) in enumerate(sections):
        want = "t%03d." % tid
        if not name.startswith(want):
            problems.append("section %d is named %s: out of order" % (tid, name))
            continue
        for lang, value in keys.items():
            if len(value) < 2 or not (value.startswith('"') and value.endswith('"')):
                problems.append("%s: %s value %r is not quoted" % (name, lang, value))
        texts = {lang: value[1:-1] for lang, value in keys.items()}
        entry = source.entries.get(tid)
        if entry is None:
            if tid not in source.unused:
                problems.append("%s: filler for an id not listed as unused" % name)
            if texts != {"en": ""}:
                problems.append("%s: a filler section must hold only an empty en text" % name)
            continue
        for lang in textsource.LANGUAGES:
            got = texts.get(lang)
            if got is None:
                problems.append("%s: no %s text" % (name, lang))
            elif got == "":
                problems.append("%s: empty %s text" % (name, lang))
            elif got != entry.texts[lang]:
                problems.append("%s: %s text %r differs from the source %r" %
                                (name, lang, got, entry.texts[lang]))
        if tid in PLACEHOLDERS:
            for lang, text in texts.items():
                if not text.startswith("<"):
                    problems.append('%s: %s text must begin with "<"' % (name, lang))
    for tid in PLACEHOLDERS:
        if tid not in source.entries or "lt" not in source.entries[tid].flags:
            problems.append("id %d must be a placeholder entry (flag lt)" % tid)
    if problems:
        fail(problems)
    print("language file: %d sections, %d texts in %d languages, %d fillers" %
          (len(sections), len(source.entries), len(textsource.LANGUAGES), len(source.unused)))


def check_widths(source):
    import fontmetrics
    try:
        measure = fontmetrics.Measure()
    except FileNotFoundError as e:
        print("SKIPPED: the font outlines %s are not installed, widths not measured" % e)
        sys.exit(77)
    problems = []
    checked = 0
    for tid, e in sorted(source.entries.items()):
        if e.max_width is None:
            continue
        for lang in textsource.LANGUAGES:
            w = measure.width(e.texts[lang], e.font)
            checked += 1
            if w > e.max_width:
                problems.append("%d %s [%s]: %d pixels in %s, at most %d: %r" %
                                (tid, e.name, lang, w, e.font, e.max_width, e.texts[lang]))
    if problems:
        fail(problems)
    print("widths: %d texts fit" % checked)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--emb")
    ap.add_argument("--cpconv")
    ap.add_argument("--widths", action="store_true")
    args = ap.parse_args()
    try:
        source = textsource.parse(args.source)
    except textsource.SourceError as e:
        fail(str(e).split("\n"))
    if args.widths:
        check_widths(source)
    else:
        check_language_file(source, args.emb, args.cpconv)


if __name__ == "__main__":
    main()
