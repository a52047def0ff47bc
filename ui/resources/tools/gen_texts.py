#!/usr/bin/env python3
"""Makes the language file and the text-id header from the text source.

  gen_texts.py --source texts.txt --language-file OUT --cpconv TOOL
  gen_texts.py --source texts.txt --header OUT
  gen_texts.py --source texts.txt --roles          (prints id, name and role of every text)
  gen_texts.py --list                              the data file it makes
"""
import argparse
import os
import sys

import cptool
import textsource


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == data:
                return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--language-file")
    ap.add_argument("--cpconv")
    ap.add_argument("--header")
    ap.add_argument("--roles", action="store_true")
    args = ap.parse_args()
    if args.list:
        print("tarvik.i18n.txt")
        return
    if not args.source:
        sys.exit("gen_texts: --source is needed")
    try:
        source = textsource.parse(args.source)
    except textsource.SourceError as e:
        sys.exit("gen_texts: %s" % e)
    if args.language_file:
        if not args.cpconv:
            sys.exit("gen_texts: --language-file needs --cpconv")
        try:
            cptool.encode(args.cpconv, textsource.language_file(source), args.language_file)
        except cptool.ConversionError as e:
            sys.exit("gen_texts: %s" % e)
    if args.header:
        write_if_changed(args.header, textsource.header(source, "ui/resources/texts/texts.txt"))
    if args.roles:
        for tid in range(source.count):
            e = source.entries.get(tid)
            if e:
                print("%3d  %-40s %s" % (tid, e.name, e.role_text))
            else:
                print("%3d  (filler)" % tid)


if __name__ == "__main__":
    main()
