#!/usr/bin/env python3
"""Makes the help pages and their text files from the help sources.

  gen_help.py --list                                   the file names it makes
  gen_help.py --source DIR --out DIR --cpconv TOOL     writes them, in the project code page
"""
import argparse
import os
import sys

import cptool
import fontmetrics
import helpsource


def approximate_width(text, font):
    """Pixel width without the font outlines: an average letter width per font."""
    per = {"n7": 5.6, "b7": 6.4, "b13": 10.2}[font]
    return int(len(text) * per + 0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--source")
    ap.add_argument("--out")
    ap.add_argument("--cpconv")
    args = ap.parse_args()
    if args.list:
        print("\n".join(helpsource.outputs()))
        return
    if not (args.source and args.out and args.cpconv):
        sys.exit("gen_help: --source, --out and --cpconv are needed")
    try:
        measure = fontmetrics.Measure().width
    except FileNotFoundError as e:
        print("gen_help: %s not installed, wrapping by an average letter width" % e)
        measure = approximate_width
    os.makedirs(args.out, exist_ok=True)
    for lang in helpsource.LANGUAGES:
        for topic in helpsource.TOPICS:
            path = os.path.join(args.source, lang, topic + ".txt")
            try:
                page = helpsource.parse(path)
            except (OSError, helpsource.HelpError) as e:
                sys.exit("gen_help: %s" % e)
            hlp, txt = helpsource.render(page, topic, lang, measure)
            try:
                cptool.encode(args.cpconv, hlp,
                              os.path.join(args.out, helpsource.page_name(topic, lang)))
                cptool.encode(args.cpconv, txt,
                              os.path.join(args.out, helpsource.text_name(topic, lang)))
            except cptool.ConversionError as e:
                sys.exit("gen_help: %s" % e)


if __name__ == "__main__":
    main()
