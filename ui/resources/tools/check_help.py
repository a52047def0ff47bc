#!/usr/bin/env python3
"""Checks the help pages in the build's data folder.

Every topic exists in every language; each page reads as the help viewer reads it (known tags,
every parameter line there, alignments and styles it knows); its text file, its picture and the
page of every link, in the page's language, are files of the data folder with flat names; and
the lines fit the help window (measured in the font outlines when they are installed).

  check_help.py --emb DIR --cpconv TOOL
"""
import argparse
import os
import sys

import cptool
import helpsource

WINDOW_TEXT = 364       # the help window is 380 wide, with insets of 8
ALIGNMENTS = {"left", "right", "center", "grouped"}
STYLES = {"bold", "normal"}


def decode(cpconv, path):
    try:
        return cptool.decode(cpconv, path)
    except cptool.ConversionError:
        return None


def flat(name):
    return name and "/" not in name and "\\" not in name and ".." not in name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emb", required=True)
    ap.add_argument("--cpconv", required=True)
    args = ap.parse_args()
    try:
        import fontmetrics
        measure = fontmetrics.Measure().width
    except FileNotFoundError:
        measure = None
        print("note: font outlines not installed, line widths not measured")
    problems = []
    pages = 0
    links = 0

    def exists(name):
        return flat(name) and os.path.isfile(os.path.join(args.emb, name))

    def check_width(where, line, font):
        if measure and measure(line, font) > WINDOW_TEXT:
            problems.append("%s: %d pixels wide: %r" % (where, measure(line, font), line))

    for lang in helpsource.LANGUAGES:
        for topic in helpsource.TOPICS:
            name = helpsource.page_name(topic, lang)
            path = os.path.join(args.emb, name)
            if not os.path.isfile(path):
                problems.append("%s is missing" % name)
                continue
            text = decode(args.cpconv, path)
            if text is None:
                problems.append("%s: cannot decode" % name)
                continue
            pages += 1
            tags = helpsource.read_page(text)
            seen = {t for t, _ in tags}
            for need in ("title", "img", "txt", "lnk"):
                if need not in seen:
                    problems.append("%s: no %s tag" % (name, need))
            for tag, params in tags:
                where = "%s @%s" % (name, tag)
                if params is None:
                    problems.append("%s: unknown tag" % where)
                    continue
                want = {"title": 2, "img": 2, "txt": 3, "lnk": 2, "str": 3}[tag]
                if len(params) < want:
                    problems.append("%s: a parameter line is missing" % where)
                    continue
                if tag in ("title", "img", "txt", "str") and params[0] not in ALIGNMENTS:
                    problems.append("%s: unknown alignment %r" % (where, params[0]))
                if tag in ("txt", "str") and params[1] not in STYLES:
                    problems.append("%s: unknown style %r" % (where, params[1]))
                if tag == "title":
                    check_width(where, params[1], "b13")
                elif tag == "img":
                    if not params[1].endswith(".gif") or not exists(params[1]):
                        problems.append("%s: picture %r is not in the data folder" %
                                        (where, params[1]))
                elif tag == "txt":
                    if not exists(params[2]):
                        problems.append("%s: text file %r is not in the data folder" %
                                        (where, params[2]))
                        continue
                    body = decode(args.cpconv, os.path.join(args.emb, params[2])) or ""
                    font = "b7" if params[1] == "bold" else "n7"
                    for k, line in enumerate(body.split("\n")):
                        check_width("%s line %d" % (params[2], k + 1), line, font)
                elif tag == "str":
                    font = "b7" if params[1] == "bold" else "n7"
                    if len(params) < 3 or not any(params[2:]):
                        problems.append("%s: no text" % where)
                    for line in params[2:]:
                        check_width(where, line, font)
                elif tag == "lnk":
                    links += 1
                    target = params[1]
                    if not target.endswith(".hlp"):
                        problems.append("%s: link target %r is not a page name" % (where, target))
                        continue
                    page = target[:-4] + "." + lang + ".hlp"
                    if not exists(page):
                        problems.append("%s: link target %s has no page %s" % (where, target, page))
                    check_width(where, params[0], "n7")
    if problems:
        for p in problems:
            print("FAIL:", p)
        sys.exit(1)
    print("%d help pages with %d links, in %d languages" % (pages, links,
                                                             len(helpsource.LANGUAGES)))


if __name__ == "__main__":
    main()
