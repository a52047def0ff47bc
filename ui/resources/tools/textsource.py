"""The text source of the interactive program (ui/resources/texts/texts.txt): parsing, checks of
its own rules, and the forms the build makes from it.

The language file that the program reads has one INI section per text id, in id order: the
program finds a text by the position of its section, not by its name. Each section holds one key
per language with the text between double quotes. Ids that no screen uses get a filler section
with an empty English text, so that every later section keeps its position.
"""
import re

LANGUAGES = ("de", "en", "it", "pt", "pl")
FONTS = ("n7", "b7", "b13")
FLAGS = ("one", "lead", "trail", "lt")
FORBIDDEN = '";#\\'
MIN_LAST_ID = 574
FILLER_NAME = "unused"

_HEADER = re.compile(r"^@(\d+)\s+([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)*)((?:\s+\S+)*)\s*$")
_VALUE = re.compile(r'^(de|en|it|pt|pl) "(.*)"\s*$')
_WIDTH = re.compile(r"^(n7|b7|b13)<(\d+)$")
_ESCAPE = re.compile(r"\\u\{([0-9a-fA-F]{1,6})\}")


class SourceError(Exception):
    pass


class Entry:
    def __init__(self, tid, name, line):
        self.id = tid
        self.name = name
        self.line = line
        self.font = "n7"
        self.max_width = None
        self.flags = set()
        self.role = []
        self.texts = {}

    @property
    def role_text(self):
        return " ".join(self.role)


class Source:
    def __init__(self, entries, unused, path):
        self.entries = entries            # id -> Entry
        self.unused = unused              # set of ids
        self.path = path
        self.count = max(list(entries) + list(unused)) + 1

    def sections(self):
        """(id, section name, {language: text}) for every position of the language file."""
        for tid in range(self.count):
            if tid in self.entries:
                e = self.entries[tid]
                yield tid, "t%03d.%s" % (tid, e.name), e.texts
            else:
                yield tid, "t%03d.%s" % (tid, FILLER_NAME), {"en": ""}


def _unescape(value, where):
    def repl(m):
        return chr(int(m.group(1), 16))
    plain = _ESCAPE.sub("", value)
    for ch in FORBIDDEN:
        if ch in plain:
            raise SourceError("%s: the character %r may not stand in a text" % (where, ch))
    return _ESCAPE.sub(repl, value)


def _expand_ids(tokens, where):
    ids = set()
    for tok in tokens:
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", tok)
        if not m:
            raise SourceError("%s: bad id %r" % (where, tok))
        a = int(m.group(1))
        b = int(m.group(2) or a)
        if b < a:
            raise SourceError("%s: bad range %r" % (where, tok))
        ids.update(range(a, b + 1))
    return ids


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    entries = {}
    names = set()
    unused = set()
    cur = None
    for no, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, no)
        line = raw.rstrip("\r")
        if line.strip() == "" or line.startswith("#"):
            continue
        if line.startswith("@unused"):
            ids = _expand_ids(line.split()[1:], where)
            if ids & unused:
                raise SourceError("%s: id listed as unused twice" % where)
            unused |= ids
            cur = None
            continue
        if line.startswith("@"):
            m = _HEADER.match(line)
            if not m:
                raise SourceError("%s: bad entry header" % where)
            tid = int(m.group(1))
            if tid in entries:
                raise SourceError("%s: id %d defined twice" % (where, tid))
            if m.group(2) in names:
                raise SourceError("%s: name %s defined twice" % (where, m.group(2)))
            cur = Entry(tid, m.group(2), no)
            for tok in m.group(3).split():
                w = _WIDTH.match(tok)
                if w:
                    cur.font, cur.max_width = w.group(1), int(w.group(2))
                elif tok in FLAGS:
                    cur.flags.add(tok)
                else:
                    raise SourceError("%s: unknown attribute %r" % (where, tok))
            entries[tid] = cur
            names.add(cur.name)
            continue
        if cur is None:
            raise SourceError("%s: text outside an entry" % where)
        if line.startswith(": "):
            cur.role.append(line[2:].strip())
            continue
        m = _VALUE.match(line)
        if not m:
            raise SourceError("%s: expected a role line or a language line" % where)
        lang = m.group(1)
        if lang in cur.texts:
            raise SourceError("%s: language %s given twice" % (where, lang))
        cur.texts[lang] = _unescape(m.group(2), where)
    source = Source(entries, unused, path)
    _check(source)
    return source


def _check(source):
    problems = []
    both = set(source.entries) & source.unused
    if both:
        problems.append("ids both defined and unused: %s" % sorted(both))
    for tid in range(source.count):
        if tid not in source.entries and tid not in source.unused:
            problems.append("id %d is neither defined nor listed as unused" % tid)
    if source.count - 1 < MIN_LAST_ID:
        problems.append("the last id is %d, below %d" % (source.count - 1, MIN_LAST_ID))
    for e in source.entries.values():
        where = "%s:%d (%d %s)" % (source.path, e.line, e.id, e.name)
        if not e.role:
            problems.append("%s: no role" % where)
        missing = [l for l in LANGUAGES if l not in e.texts]
        if missing:
            problems.append("%s: no text in %s" % (where, ", ".join(missing)))
        for lang, text in e.texts.items():
            problems.extend("%s [%s]: %s" % (where, lang, p) for p in text_problems(e, text))
    if problems:
        raise SourceError("\n".join(problems))


def text_problems(entry, text):
    """What is wrong with one language's text of an entry, by the entry's rules."""
    out = []
    if text == "":
        out.append("empty")
        return out
    if any(ord(c) < 0x20 for c in text):
        out.append("control character")
    if "one" in entry.flags:
        if len(text) != 1:
            out.append("must be exactly one character")
        return out
    if "lt" in entry.flags and not text.startswith("<"):
        out.append('must begin with "<"')
    if "lt" not in entry.flags and text.startswith("<") and not text.startswith("< "):
        out.append('begins with "<" (such texts read as no image name)')
    if "lead" in entry.flags:
        if not (text.startswith(" ") or text.startswith(")")) or text.startswith("  "):
            out.append('must begin with one blank or ")"')
    elif text.startswith(" "):
        out.append("begins with a blank")
    if "trail" in entry.flags:
        if not (text.endswith(" ") or text.endswith("(")) or text.endswith("  "):
            out.append('must end with one blank or "("')
    elif text.endswith(" "):
        out.append("ends with a blank")
    if "  " in text.strip(" "):
        out.append("two blanks in a row")
    return out


def language_file(source):
    """The language file as text (UTF-8 here; the build encodes it in the code page)."""
    out = []
    for tid, name, texts in source.sections():
        out.append("[%s]" % name)
        for lang in LANGUAGES:
            if lang in texts:
                out.append('%s="%s"' % (lang, texts[lang]))
    return "\n".join(out) + "\n"


def constant_name(name):
    parts = re.split(r"[._]", name)
    return "k" + "".join(p[:1].upper() + p[1:] for p in parts if p)


def header(source, source_label):
    lines = [
        "// Text ids of the language file (generated from %s; do not edit)." % source_label,
        "// An id is the position of the text's section in \"tarvik.i18n.txt\".",
        "#pragma once",
        '#include "basekit/types.h"',
        "",
        "namespace TextId {",
    ]
    for tid in sorted(source.entries):
        e = source.entries[tid]
        lines.append("inline constexpr u32 %s = %d;" % (constant_name(e.name), tid))
    lines.append("// Number of sections of the language file.")
    lines.append("inline constexpr u32 kCount = %d;" % source.count)
    lines.append("}  // namespace TextId")
    return "\n".join(lines) + "\n"


def parse_language_file(text):
    """Reads a language file back: a list of (section name, {key: raw value}) in file order.
    Raw values keep their quotes. Raises SourceError on lines that are neither."""
    sections = []
    for no, line in enumerate(text.split("\n"), 1):
        if line == "":
            continue
        if line.startswith("[") and line.endswith("]"):
            sections.append((line[1:-1], {}))
            continue
        key, sep, value = line.partition("=")
        if not sep or not sections or key not in LANGUAGES:
            raise SourceError("language file line %d does not parse: %r" % (no, line))
        if key in sections[-1][1]:
            raise SourceError("language file line %d: key %s twice in a section" % (no, key))
        sections[-1][1][key] = value
    return sections
