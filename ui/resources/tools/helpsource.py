"""The help pages: their source files (help/LANG/TOPIC.txt), the pages and text files the build
makes of them, and a reader of the page mark-up for the checks.

A page is a sequence of lines; a line that starts with "@" opens a tag, the lines after it are
its parameters:
  @title  alignment, the title
  @img    alignment, the name of a GIF file
  @txt    alignment, style, the name of a text file whose lines are shown
  @str    alignment, style, then text lines up to the next "@" line or the end
  @lnk    the link text, the name of the page it opens (a name ending in ".hlp")
"""
import re

LANGUAGES = ("de", "en", "it", "pt", "pl")
TOPICS = ("topics", "copytype", "srcdrv", "srcpart", "srcimage", "dstdrv", "dstpart",
          "dstimage", "options", "copyscreen")
WRAP_PIXELS = 340       # text width of the help window (380 wide, 8-pixel insets), with room


class HelpError(Exception):
    pass


def page_name(topic, lang):
    return "tarvik.%s.%s.hlp" % (topic, lang)


def text_name(topic, lang):
    return "tarvik.%s.%s.txt" % (topic, lang)


def outputs():
    return [n for lang in LANGUAGES for topic in TOPICS
            for n in (page_name(topic, lang), text_name(topic, lang))]


class Page:
    def __init__(self):
        self.title = None
        self.image = None
        self.blocks = []        # ("para" | "item", text)
        self.note = None
        self.links = []         # (target, text)


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    page = Page()
    cur = None
    for no, line in enumerate(lines, 1):
        where = "%s:%d" % (path, no)
        if line.strip() == "":
            cur = None
            continue
        if "\t" in line or line != line.rstrip():
            raise HelpError("%s: tab or trailing blank" % where)
        m = re.match(r"^(title|image|note|link): (.*)$", line)
        if m:
            key, value = m.groups()
            cur = None
            if key == "title":
                page.title = value
            elif key == "image":
                page.image = value
            elif key == "note":
                page.note = value
                cur = "note"
            else:
                target, sep, text = value.partition(" | ")
                if not sep or not text:
                    raise HelpError("%s: a link is written TARGET | TEXT" % where)
                page.links.append((target, text))
            continue
        if line.startswith("- "):
            page.blocks.append(["item", line[2:]])
            cur = "item"
        elif line.startswith("  ") and cur == "item":
            page.blocks[-1][1] += " " + line.strip()
        elif line.startswith(" "):
            raise HelpError("%s: unexpected indent" % where)
        elif cur == "note":
            page.note += " " + line
        elif cur == "para":
            page.blocks[-1][1] += " " + line
        else:
            page.blocks.append(["para", line])
            cur = "para"
    if not page.title or not page.image or not page.blocks or not page.links:
        raise HelpError("%s: a page needs a title, an image, text and links" % path)
    for kind, text in page.blocks:
        if text.startswith("@"):
            raise HelpError("%s: text may not begin with @" % path)
    return page


def wrap(text, width, measure, indent=""):
    """Breaks the text at blanks into lines of at most width pixels (a longer word stands on a
    line of its own); lines after the first get the indent."""
    words = text.split(" ")
    lines = []
    cur = ""
    for w in words:
        trial = w if not cur else cur + " " + w
        if cur and measure(trial) > width:
            lines.append(cur)
            cur = indent + w
        else:
            cur = trial
    lines.append(cur)
    return lines


def render(page, topic, lang, measure):
    """The page file and the text file, as UTF-8 text (the build encodes them)."""
    body = []
    for i, (kind, text) in enumerate(page.blocks):
        if kind == "para":
            if i > 0:
                body.append("")
            body.extend(wrap(text, WRAP_PIXELS, lambda s: measure(s, "n7")))
        else:
            if i > 0 and page.blocks[i - 1][0] != "item":
                body.append("")
            body.extend(wrap("- " + text, WRAP_PIXELS, lambda s: measure(s, "n7"), "  "))
    hlp = ["@title", "center", page.title,
           "@img", "center", page.image,
           "@txt", "left", "normal", text_name(topic, lang)]
    if page.note:
        hlp += ["@str", "left", "bold"] + wrap(page.note, WRAP_PIXELS, lambda s: measure(s, "b7"))
    for target, text in page.links:
        hlp += ["@lnk", text, target]
    return "\n".join(hlp) + "\n", "\n".join(body) + "\n"


def read_page(text):
    """Reads page mark-up the way the help viewer does: a list of (tag, parameters)."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    counts = {"title": 2, "img": 2, "txt": 3, "lnk": 2}
    tags = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith("@"):
            continue
        tag = line[1:]
        if tag == "str":
            params = lines[i:i + 2]
            i += 2
            while i < len(lines) and not lines[i].startswith("@"):
                params.append(lines[i])
                i += 1
            tags.append((tag, params))
        elif tag in counts:
            params = lines[i:i + counts[tag]]
            i += counts[tag]
            tags.append((tag, params))
        else:
            tags.append((tag, None))
    return tags
