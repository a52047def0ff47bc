"""Runs tarvik-cpconv (tools/cpconv.cpp), which converts between UTF-8 and the project code page
with basekit's own tables."""
import os
import subprocess
import tempfile


class ConversionError(Exception):
    pass


def encode(cpconv, text, out):
    """Writes the UTF-8 text to out in the code page; ConversionError when a character has no
    byte there."""
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", newline="\n", suffix=".utf8",
                                     delete=False) as f:
        f.write(text)
        tmp = f.name
    try:
        if subprocess.run([cpconv, "encode", tmp, out]).returncode != 0:
            raise ConversionError("the code page conversion of %s failed" % out)
    finally:
        os.unlink(tmp)


def decode(cpconv, path):
    """The code-page file as text."""
    with tempfile.NamedTemporaryFile(suffix=".utf8", delete=False) as f:
        out = f.name
    try:
        if subprocess.run([cpconv, "decode", path, out]).returncode != 0:
            raise ConversionError("%s: cannot decode" % path)
        with open(out, encoding="utf-8") as f:
            return f.read()
    finally:
        os.unlink(out)
