#!/usr/bin/env python3
"""Runs two builds of qlnpack and qlnunpack on the same generated inputs and
reports every way in which they behave differently: a change that should
keep every output byte, message and exit status passes with nothing to show.

    tools/compare_builds.py OLD_BIN_DIR NEW_BIN_DIR [--cases N] [--seed S]
                            [--keep DIR] [--new-args "ARGS"] [--jobs J]

Each BIN_DIR holds the programs qlnpack and qlnunpack (or is a build tree
with packer/qlnpack and unpacker/qlnunpack as earlier builds had them, or an
installation with bin/).
A usual run, keeping the build before a change to compare the change with:

    cmake --workflow --preset release
    mkdir -p /tmp/before && cp build/release/qlnpack \
        build/release/qlnunpack /tmp/before/
    (make the change)
    cmake --build --preset release
    tools/compare_builds.py /tmp/before build/release

The script makes N cases (default 630, about 2,000 commands), the same ones
for the same seed: listings in the single-byte and the Unicode form (with its
escapes), UTF-8 without a mark, UTF-16 LE and BE, CR LF and LF line ends,
blank lines, odd and out-of-range identifiers, empty texts, duplicates and
many kinds of broken listing; tables of every sort of code unit and damage;
PO catalogs and templates, valid and broken; a few inputs of megabytes. Each
case is a set of files and a few commands run one after the other in its
folder: converting by name (relative and absolute), -c, -q, --encoding,
--format, --source, --use-fuzzy, --no-backup, -o, standard input from a
file and from a pipe, several files in one run, edited listings that leave
a .bak, the dialogue (no arguments, the name on standard input), wrong
command lines, read-only and symbolic-link outputs, a missing TMPDIR, and a
full, closed or early-closed standard output.

Every case runs in two identical fresh folders, one per build, each with an
empty TMPDIR of its own, LC_ALL=C and umask 022, and after every command
these must be the same for both builds:

  - the exit status (a run is ended after 10 seconds, which fails it);
  - standard output and standard error, byte for byte, once the elapsed
    seconds ("..., 0.012 s" and the dialogue's " time packing: 0.004
    seconds") and the paths of the folders and programs are masked;
  - every file in the folder and in TMPDIR: its name, bytes and mode, or a
    link's target.

Each build must also leave the files that a command reads as they were,
create no file but those the command may write (its outputs, their .bak,
the dialogue's names) and leave nothing in TMPDIR.

Each difference is printed with its case, the command, what differs and a
short diff (a file that still differs as an earlier command left it is
reported at that command only), then one line "N passed, N failed"
counts the commands. The exit status is 1 when any command failed, 2 for a
wrong command line of this script.

  --cases N        the number of cases
  --seed S         the seed of the inputs (default 1), any word
  --keep DIR       make the scratch folder in DIR (empty or new) and keep
                   it: DIR/inputs/CASE holds the case's files and
                   CASE.commands.sh its commands, DIR/old/CASE and
                   DIR/new/CASE what each build left, and CASE.log beside
                   them what each command printed
  --new-args ARGS  words put before the others on the new build's command
                   lines, such as --threads=1 (not in the dialogue, which
                   takes no arguments)
  --jobs J         cases run side by side (default 8, at most the cores)

A build compared with itself passes everything:

    tools/compare_builds.py build/release build/release
"""

import argparse
import concurrent.futures
import difflib
import os
import random
import re
import shlex
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

TIMEOUT = 10.0
VERSION_LINE = "#Converter version 1.1.0"
UNICODE_HEAD = ("#Unicode listing: UTF-8; in a text write \\\\ for \\, \\} for }, \\n for a line "
                "feed, \\r, \\t, \\0 for a zero unit, \\uXXXX for any code unit")


# ---------------------------------------------------------------------------
# Cases and steps


@dataclass
class Step:
    prog: str                      # "qlnpack" or "qlnunpack"
    args: list                     # the words after the program's name
    stdin: tuple = None            # ("file", path) | ("cat", path) | ("bytes", data) | ("closed",)
    dialogue: bool = False         # no arguments; --new-args are not added
    stdout: str = "pipe"           # "pipe" | "full" (/dev/full) | "closed" | "head" (closed early)
    env: dict = field(default_factory=dict)   # values may hold {tmp} and {dir}
    before: list = field(default_factory=list)  # actions on the folder before the command
    reads: list = field(default_factory=list)   # files that must stay as they are
    writes: list = field(default_factory=list)  # files it may create or replace

    def describe(self):
        words = [self.prog] + list(self.args)
        text = " ".join(shlex.quote(w) for w in words)
        if self.env:
            text = " ".join("%s=%s" % (k, shlex.quote(v).replace("{tmp}", "$TMPDIR"))
                            for k, v in self.env.items()) + " " + text
        if self.stdin:
            kind = self.stdin[0]
            if kind == "file":
                text += " < " + shlex.quote(self.stdin[1])
            elif kind == "cat":
                text = "cat " + shlex.quote(self.stdin[1]) + " | " + text
            elif kind == "bytes":
                text = "printf %s " % shlex.quote(printf_escape(self.stdin[1])) + "| " + text
            elif kind == "closed":
                text += " <&-"
        if self.stdout == "full":
            text += " > /dev/full"
        elif self.stdout == "closed":
            text += " >&-"
        elif self.stdout == "head":
            text += " | head -c 10"
        return text.replace("{dir}", "<DIR>")


@dataclass
class Case:
    name: str
    files: dict = field(default_factory=dict)   # path -> bytes
    steps: list = field(default_factory=list)


def printf_escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "%":
            out.append("%%")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return "".join(out)


def output_name(name, extension):
    """The programs' rule: the last component's extension replaced, or the
    extension added when it has none (a dot first in it is no extension)."""
    component = name.rfind("/") + 1
    dot = name.rfind(".")
    stem = name[:dot] if dot != -1 and dot > component else name
    return stem + extension


def dialogue_name(typed, extension):
    stem = typed[:-4] if len(typed) >= 4 and typed[-4] == "." else typed
    result = stem + extension
    if typed and "a" <= typed[0] <= "z":
        result = typed[0].upper() + result[1:]
    return result


VALUE_OPTIONS = {"-o": "output", "--output": "output", "--encoding": "encoding",
                 "--format": "format", "--source": "source"}


def parse_words(prog, args):
    """Roughly what the programs take from a command line: the inputs and
    the option values, enough to know what a run may read and write."""
    inputs, opts = [], {}
    words = list(args)
    i = 0
    ended = False
    while i < len(words):
        w = words[i]
        i += 1
        if ended or w == "-" or not w.startswith("-"):
            inputs.append(w)
            continue
        if w == "--":
            ended = True
            continue
        if w.startswith("--"):
            key, eq, value = w.partition("=")
            full = [o for o in VALUE_OPTIONS if o.startswith("--") and o.startswith(key)]
            if key in VALUE_OPTIONS:
                full = [key]
            if len(full) == 1:
                if not eq:
                    value = words[i] if i < len(words) else ""
                    i += 1
                opts[VALUE_OPTIONS[full[0]]] = value
            continue
        # short options, possibly bundled: -cq, -oFILE, -o FILE
        for j in range(1, len(w)):
            if w[j] == "o":
                value = w[j + 1:]
                if not value:
                    value = words[i] if i < len(words) else ""
                    i += 1
                opts["output"] = value
                break
    return inputs, opts


def expected_io(prog, args):
    inputs, opts = parse_words(prog, args)
    reads, writes = [], []
    fmt = opts.get("format", "")
    ext = ".qln" if prog == "qlnpack" else {"po": ".po", "pot": ".pot"}.get(fmt, ".txt")
    for name in inputs:
        if name != "-":
            reads.append(name)
        if "output" in opts:
            out = opts["output"]
        elif name == "-":
            out = "-"
        else:
            out = output_name(name, ext)
        if out != "-" and out:
            writes.append(out)
            if prog == "qlnunpack":
                writes.append(out + ".bak")
    if opts.get("source"):
        reads.append(opts["source"])
    return reads, writes


def command(prog, args, **kw):
    reads, writes = expected_io(prog, args)
    step = Step(prog, list(args), **kw)
    if step.stdin and step.stdin[0] in ("file", "cat"):
        reads.append(step.stdin[1])
    # A command never changes what it reads, even where it would write the
    # same name (it refuses to).
    step.reads = [here(r) for r in reads] + list(kw.get("reads", []))
    step.writes = [here(w) for w in writes] + list(kw.get("writes", []))
    return step


def here(path):
    """A path in the case's folder, as the folder's own name for it."""
    return path[len("{dir}/"):] if path.startswith("{dir}/") else path


def dialogue(prog, typed, **kw):
    writes = []
    m = re.match(rb'\s*"([^"\r\n]*)', typed)
    if m:
        name = m.group(1).decode("latin-1")
    else:
        parts = typed.split()
        name = parts[0].decode("latin-1") if parts else ""
    if name:
        first = ".txt" if prog == "qlnpack" else ".qln"
        second = ".qln" if prog == "qlnpack" else ".txt"
        src = here(dialogue_name(name, first))
        out = here(dialogue_name(src, second))
        writes = [out] + ([out + ".bak"] if prog == "qlnunpack" else [])
        reads = [src] if src != out else []
    else:
        reads = []
    step = Step(prog, [], stdin=("bytes", typed), dialogue=True, **kw)
    step.reads = reads
    step.writes = writes
    return step


# ---------------------------------------------------------------------------
# Generated inputs

ASCII_WORDS = ["New game", "Load", "Options", "Exit", "Sound volume", "OK", "Cancel",
               "Press any key", "Level 7", "Hello, world!", "a {brace", "50% off", "tab\there",
               "back\\slash", "C:\\Games\\save", "quote \"x\"", "dots...", "#hash", "@at", "^caret"]
CYR_BYTES = bytes(range(0xC0, 0x100))
UNI_POOLS = [
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:!?-_()[]<>'\"#@^~|/*+=&$%",
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё",
    "äöüßéèêçñåøæÄÖÜÉ¡¿«»°±µ·×÷ĀāĒēŁłŒœŠšŽžƒ",
    "αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΩ",
    "中文字符日本語のテキスト한국어",
    "😀🎮𝄞𐍈🙂",
    "\u0301\u0308\u200b\u00a0\u2013\u2014\u2026\u20ac\ufeff\ufffd",
]


def rand_id(r, allow_bad=False):
    k = r.random()
    if k < 0.5:
        return r.randint(0, 2000)
    if k < 0.62:
        return -r.randint(1, 2 ** 31)
    if k < 0.74:
        return r.randint(2 ** 31, 2 ** 32 - 1)
    if k < 0.9:
        return r.choice([0, -1, 1, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 32 - 1, 100, 65535, 65536])
    if allow_bad and k < 0.96:
        return r.choice([2 ** 32, -2 ** 31 - 1, 10 ** 20, -(10 ** 12), 99999999999])
    return r.randint(-1000, 1000000)


def ids_for(r, n, allow_bad=False, dup_chance=0.2, unique=False):
    if unique:
        ids, seen = [], set()
        while len(ids) < n:
            v = rand_id(r, allow_bad) if r.random() < 0.5 else 100 + len(ids) + r.randint(0, 3) * 10000
            if v not in seen:
                seen.add(v)
                ids.append(v)
        return ids
    ids = []
    mode = r.random()
    for i in range(n):
        if mode < 0.3:
            v = 100 + i                          # rising, as tables usually are
        elif mode < 0.4:
            v = 1000 - i * 3                     # falling
        else:
            v = rand_id(r, allow_bad)
        ids.append(v)
    if n > 1 and r.random() < dup_chance:
        for _ in range(r.randint(1, min(5, n))):
            ids[r.randrange(n)] = ids[r.randrange(n)]
    return ids


def count_of(r):
    k = r.random()
    if k < 0.06:
        return 0
    if k < 0.3:
        return r.randint(1, 4)
    if k < 0.9:
        return r.randint(5, 40)
    if k < 0.98:
        return r.randint(40, 300)
    if k < 0.994:
        return r.randint(1000, 5000)
    return r.randint(100000, 250000)   # megabytes: the programs' blocks and buffers


# Past this many entries or records, the texts of the first ones come again
# (with their own identifiers), which keeps large inputs quick to make.
FRESH_TEXTS = 400


def sb_text(r):
    """A single-byte text, as bytes, without '}' or a line end."""
    k = r.random()
    if k < 0.1:
        return b""
    if k < 0.4:
        return r.choice(ASCII_WORDS).encode("latin-1")
    out = bytearray()
    for _ in range(r.randint(1, 60)):
        c = r.random()
        if c < 0.55:
            out.append(r.randint(0x20, 0x7E))
        elif c < 0.85:
            out.append(r.choice(CYR_BYTES))
        elif c < 0.93:
            out.append(r.randint(0x80, 0xBF))
        elif c < 0.97:
            out.append(r.choice(b"\t\\{"))
        elif c < 0.99:
            out.append(r.randint(1, 0x1F))
        else:
            out.append(0)
    return bytes(b for b in out if b not in (0x7D, 0x0A, 0x0D))


def uni_text(r, escapes=True):
    """A text for a UTF-8 or UTF-16 listing, as a str; with escapes when the
    listing has the #Unicode listing head."""
    k = r.random()
    if k < 0.08:
        return ""
    if k < 0.2:
        return r.choice(ASCII_WORDS).replace("\\", "\\\\" if escapes else "\\")
    pools = r.sample(UNI_POOLS, r.randint(1, 3))
    out = []
    for _ in range(r.randint(1, 50)):
        c = r.random()
        if escapes and c < 0.12:
            out.append(r.choice(["\\\\", "\\}", "\\n", "\\r", "\\t", "\\0",
                                 "\\u%04X" % r.randint(0, 0xFFFF),
                                 "\\u%04x" % r.choice([0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0, 4, 0x7D]),
                                 "\\uD83D\\uDE00"]))
        elif not escapes and c < 0.05:
            out.append(r.choice(["\\", "\\n", "\\u0041", "\t"]))
        else:
            ch = r.choice(r.choice(pools))
            if ch in "}\\":
                ch = "x"
            out.append(ch)
    return "".join(out)


def join_lines(lines, r, eol):
    if eol == "mixed":
        return b"".join(l + r.choice([b"\n", b"\r\n"]) for l in lines)
    return b"".join(l + eol for l in lines)


LISTING_FORMS = ["single"] * 5 + ["unicode"] * 4 + ["utf8"] * 2 + ["utf8head", "utf16le", "utf16be", "late"]
LISTING_BREAKS = ["no_open", "no_close", "bad_line", "no_close_brace", "no_open_brace", "no_digits",
                  "out_of_range", "bad_escape", "short_u", "bad_utf8", "late", "empty_file",
                  "bom_only", "utf16_odd", "trailing_backslash", "lone_cr", "head_only",
                  "leading_space", "nul_in_line", "dash_far"]


def gen_listing(r, form=None, broken=None, n=None):
    """A listing's bytes. form and broken are chosen when not given;
    broken=False makes a well-formed one (duplicates and odd identifiers
    aside)."""
    form = form or r.choice(LISTING_FORMS)
    if broken is None:
        broken = r.choice(LISTING_BREAKS) if r.random() < 0.2 else False
    n = count_of(r) if n is None else n
    eol_choice = r.random()
    eol = b"\n" if eol_choice < 0.6 else (b"\r\n" if eol_choice < 0.9 else "mixed")
    unicode = form in ("unicode", "utf8head") or (form in ("utf16le", "utf16be") and r.random() < 0.6)
    escapes = unicode
    text_form = form != "single"

    head = []
    if r.random() < 0.9:
        head.append(VERSION_LINE)
    if unicode:
        head.append(UNICODE_HEAD if r.random() < 0.8 else "#Unicode listing")
    if r.random() < 0.1:
        head.append(r.choice(["any words in the head", "^ID = 5 {in the head}", "", "#Converter version 0.9"]))

    lines = [h.encode("utf-8") if text_form else h.encode("latin-1") for h in head]
    open_line = b"@" + (b"" if r.random() < 0.9 else b" section")
    if broken != "no_open":
        lines.append(open_line)
    ids = ids_for(r, n, allow_bad=(broken == "out_of_range"))
    if broken == "out_of_range" and n:
        ids[r.randrange(n)] = r.choice([2 ** 32, -2 ** 31 - 1, 10 ** 20, 4294967296])
    entry_lines = []
    texts = []
    for index, ident in enumerate(ids):
        if index >= FRESH_TEXTS:
            kind, text = texts[index % FRESH_TEXTS]
            lead = "^ID = %d {" % ident
            entry_lines.append((kind, (lead if kind == "s" else lead.encode()) + text))
            continue
        label = r.choice(["^ID = {} {{", "^ID = {} {{", "^ID = {} {{", "^ID={}{{", "^{} {{",
                          "^ID = {}  {{", "^ ID {} {{", "^id: {}\t{{"])
        if form == "single":
            text = sb_text(r)
            lead = label.format(ident).encode("latin-1")
        else:
            text_str = uni_text(r, escapes)
            text = text_str if form in ("utf16le", "utf16be") else text_str.encode("utf-8")
            lead = label.format(ident) if form in ("utf16le", "utf16be") else label.format(ident).encode()
        if form in ("utf16le", "utf16be"):
            tail = "}" + ("\t//empty" if not text and r.random() < 0.7 else r.choice(["", "", " // note", "}}"]))
            entry_lines.append(("s", lead + text + tail))
            texts.append(("s", text + tail))
        else:
            tail = b"}" + (b"\t//empty" if not text and r.random() < 0.7 else r.choice([b"", b"", b" // note", b"}}"]))
            entry_lines.append(("b", lead + text + tail))
            texts.append(("b", text + tail))
        if r.random() < 0.05:
            entry_lines.append(("b", r.choice([b"", b"   ", b"\t", b" \t "])))
    body_start = len(lines)

    def enc(item):
        kind, val = item
        if kind == "s":
            return val.encode("utf-8", "surrogatepass")
        return val
    lines.extend(enc(e) for e in entry_lines)
    if broken != "no_close":
        lines.append(b"@")
        if r.random() < 0.15:
            lines.append(r.choice([b"after the section", b"^ID = 9 {after}", b"@", b"garbage \xff"]))

    entries = [i for i in range(body_start, body_start + len(entry_lines)) if lines[i].startswith(b"^")]

    def pick():
        return r.choice(entries) if entries else None
    at = pick()
    if broken == "bad_line":
        lines.insert(r.randint(body_start, body_start + len(entry_lines)),
                     r.choice([b"hello", b"#comment", b"ID = 5 {x}", b"=", b"{}"]))
    elif broken == "leading_space" and at is not None:
        lines[at] = b" " + lines[at]
    elif broken == "no_close_brace" and at is not None:
        lines[at] = lines[at].split(b"}")[0]
    elif broken == "no_open_brace" and at is not None:
        lines[at] = lines[at].replace(b"{", b"(", 1)
    elif broken == "no_digits" and at is not None:
        lines[at] = b"^ID = {" + lines[at].split(b"{", 1)[1]
    elif broken == "dash_far" and at is not None:
        lines[at] = b"^ID = - 5 {" + lines[at].split(b"{", 1)[1]
    elif broken in ("bad_escape", "short_u", "trailing_backslash") and at is not None:
        bad = {"bad_escape": r.choice([b"\\q", b"\\x41", b"\\U0041", b"\\ "]),
               "short_u": r.choice([b"\\u12", b"\\u12G4", b"\\u", b"\\uD8"]),
               "trailing_backslash": b"\\"}[broken]
        head_part, _, rest = lines[at].partition(b"{")
        text_part, sep, after = rest.partition(b"}")
        lines[at] = head_part + b"{" + text_part + bad + (b"}" + after if broken != "trailing_backslash" else b"}")
    elif broken == "bad_utf8" and at is not None:
        bad = r.choice([b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\xff", b"\x80",
                        b"\xf8\x88\x80\x80\x80", b"\xc3"])
        cut = lines[at].find(b"{") + 1
        lines[at] = lines[at][:cut] + bad + lines[at][cut:]
    elif broken == "lone_cr" and at is not None:
        lines[at] = lines[at].replace(b"{", b"{a\rb", 1)
    elif broken == "nul_in_line" and at is not None:
        lines[at] = lines[at].replace(b"{", b"{\x00", 1)
    elif broken == "head_only":
        lines = lines[:body_start - 1] if body_start else []

    if form == "late" or broken == "late":
        # UTF-8 until a later line holds a single-byte Cyrillic letter.
        late = [b"^ID = 1 {" + "Größe café".encode() + b"}"] + [b"^ID = %d {plain %d}" % (k, k) for k in range(2, 40)]
        late.append(b"^ID = 99 {\xcf\xf0\xe8\xe2\xe5\xf2}")
        pos = 1 if lines and lines[0].startswith(b"#") else 0
        if b"@" not in lines:
            lines.insert(pos, b"@")
            lines.append(b"@")
        idx = lines.index(b"@") + 1
        lines[idx:idx] = late

    data = join_lines(lines, r, eol)
    if form in ("unicode",):
        data = b"\xef\xbb\xbf" + data
    elif form in ("utf16le", "utf16be"):
        text = data.decode("utf-8", "surrogateescape")
        if form == "utf16le":
            data = b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
        else:
            data = b"\xfe\xff" + text.encode("utf-16-be", "surrogatepass")
        if r.random() < 0.08:  # a lone surrogate unit
            data += (b"\x00\xd8" if form == "utf16le" else b"\xd8\x00")
    elif form == "utf8" and r.random() < 0.5:
        data = data.replace(b"{", "{é".encode(), 1)

    if broken == "empty_file":
        data = b""
    elif broken == "bom_only":
        data = r.choice([b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff", b"\xef\xbb"])
    elif broken == "utf16_odd":
        data = b"\xff\xfe" + (VERSION_LINE + "\n@\n^ID = 1 {x}\n@\n").encode("utf-16-le") + b"\x41"
    return data


# Tables


def units_of_text(r):
    k = r.random()
    if k < 0.35:
        s = r.choice(ASCII_WORDS + ["Привет", "Начать игру", "Громкость"])
        return [ord(c) for c in s]
    kind = r.choice(["ascii", "cyr", "latin1", "bmp", "surrogates", "specials", "mixed", "cjk", "yo"])
    n = r.randint(1, 40)
    out = []
    for _ in range(n):
        if kind == "ascii":
            out.append(r.randint(0x20, 0x7E))
        elif kind == "cyr":
            out.append(r.randint(0x410, 0x44F))
        elif kind == "yo":
            out.append(r.choice([0x401, 0x451, 0x410, 0x44F, 0x20]))
        elif kind == "latin1":
            out.append(r.randint(0x80, 0xFF))
        elif kind == "bmp":
            out.append(r.randint(1, 0xFFFF))
        elif kind == "cjk":
            out.append(r.randint(0x4E00, 0x9FFF))
        elif kind == "surrogates":
            c = r.random()
            if c < 0.4:
                out += [r.randint(0xD800, 0xDBFF), r.randint(0xDC00, 0xDFFF)]
            elif c < 0.7:
                out.append(r.randint(0xD800, 0xDFFF))
            else:
                out.append(r.randint(0x41, 0x5A))
        elif kind == "specials":
            out.append(r.choice([0x7D, 0x7B, 0x0A, 0x0D, 0x09, 0x5C, 0x04, 0x00, 0x7F, 0x01, 0x1F, 0xFEFF, 0x22]))
        else:
            out.append(r.choice([r.randint(0x20, 0x7E), r.randint(0x410, 0x44F), r.randint(0, 0x3FF)]))
    return out


def catalog_safe(units):
    """The units without what a catalog cannot hold: zero units, U+0004 and
    lone surrogates (a pair stays)."""
    out = []
    i = 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out += [u, units[i + 1]]
            i += 2
            continue
        out.append(0x78 if u in (0, 4) or 0xD800 <= u <= 0xDFFF else u)
        i += 1
    return out


def gen_records(r, n=None, specials=True, catalog=False):
    """Records (identifier, bl, units); catalog=True keeps to what a catalog
    can hold: unique identifiers, texts that end with their one zero unit."""
    n = count_of(r) if n is None else n
    ids = ids_for(r, n, unique=catalog)
    recs = []
    for index, ident in enumerate(ids):
        ident = ((ident + 2 ** 31) % 2 ** 32) - 2 ** 31
        if index >= FRESH_TEXTS:
            recs.append((ident, 0, recs[index % FRESH_TEXTS][2]))
            continue
        k = r.random()
        if k < 0.08:
            units = []
        elif catalog:
            units = catalog_safe(units_of_text(r)) + [0]
            recs.append((ident, 0, units))
            continue
        else:
            units = units_of_text(r) + [0]
            if specials:
                if k < 0.11:
                    units = units[:-1]              # no zero at the end
                elif k < 0.13:
                    units = [0]                     # just the zero unit
                elif k < 0.15:
                    units = units[:-1] + [0, 0]     # two zeros
        recs.append((ident, 0, units))
    return recs


def table_bytes(recs, count=None, head_v=b"\x00\x00\x80\x3f", sig=b"QUILLANE"):
    out = bytearray(sig + head_v + struct.pack("<i", len(recs) if count is None else count))
    for ident, bl, units in recs:
        out += struct.pack("<iBi", ident, bl, len(units))
        out += struct.pack("<%dH" % len(units), *units)
    return bytes(out)


TABLE_DAMAGE = ["truncate", "bad_sig", "short", "empty", "neg_count", "count_more", "count_less",
                "neg_length", "huge_length", "trailing", "other_bl", "other_head_v", "just_sig",
                "head_only", "zero_count_with_records"]


def gen_table(r, damage=None, recs=None, specials=True, catalog=False):
    """A table's bytes; damage is chosen when None, False for none."""
    if damage is None:
        damage = r.choice(TABLE_DAMAGE) if r.random() < 0.2 else None
    recs = gen_records(r, specials=specials, catalog=catalog) if recs is None else recs
    if damage == "other_bl" and recs:
        i = r.randrange(len(recs))
        recs[i] = (recs[i][0], r.randint(1, 255), recs[i][2])
    if damage == "other_head_v":
        data = table_bytes(recs, head_v=r.choice([b"\x00\x00\x00\x40", b"\x00\x00\x00\x00", b"abcd"]))
    elif damage == "bad_sig":
        data = table_bytes(recs, sig=r.choice([b"QUILLANX", b"quillane", b"QUILLAN\x00", b"#Convert"]))
    elif damage == "neg_count":
        data = table_bytes(recs, count=r.choice([-1, -5, -2 ** 31]))
    elif damage == "count_more":
        data = table_bytes(recs, count=min(2 ** 31 - 1, len(recs) + r.choice([1, 2, 1000, 2 ** 31 - 1])))
    elif damage in ("count_less", "zero_count_with_records"):
        data = table_bytes(recs, count=0 if damage == "zero_count_with_records" else max(0, len(recs) - r.randint(1, 3)))
    else:
        data = table_bytes(recs)
    if damage == "truncate" and len(data) > 8:
        data = data[:r.randint(8, len(data) - 1)]
    elif damage == "short":
        data = b"QUILLANE"[:r.randint(0, 7)]
    elif damage == "empty":
        data = b""
    elif damage == "just_sig":
        data = b"QUILLANE" + b"\x00\x00\x80"[:r.randint(0, 3)]
    elif damage == "head_only":
        data = data[:16]
    elif damage in ("neg_length", "huge_length") and recs:
        # rewrite the length of one record
        i = r.randrange(len(recs))
        off = 16
        for ident, bl, units in recs[:i]:
            off += 9 + 2 * len(units)
        value = r.choice([-1, -100, -2 ** 31]) if damage == "neg_length" else r.choice([2 ** 31 - 1, 2 ** 30, 100000])
        data = data[:off + 5] + struct.pack("<i", value) + data[off + 9:]
    elif damage == "trailing":
        data += bytes(r.randint(0, 255) for _ in range(r.randint(1, 20)))
    return data


# Catalogs


def po_quote(r, text, split=True):
    """The lines of one PO string (without the keyword)."""
    pieces = []
    for ch in text:
        if ch == "\\":
            pieces.append("\\\\")
        elif ch == '"':
            pieces.append('\\"')
        elif ch == "\n":
            pieces.append("\\n")
        elif ch == "\t":
            pieces.append(r.choice(["\\t", "\\t", "\\011", "\\x09"]))
        elif ch == "\r":
            pieces.append("\\r")
        elif ch in "\a\b\f\v":
            pieces.append({"\a": "\\a", "\b": "\\b", "\f": "\\f", "\v": "\\v"}[ch])
        elif "A" <= ch <= "Z" and r.random() < 0.03:
            pieces.append(r.choice(["\\%o" % ord(ch), "\\x%x" % ord(ch), "\\x%X" % ord(ch)]))
        else:
            pieces.append(ch)
    if not split or len(pieces) < 4 or r.random() < 0.6:
        return ['"' + "".join(pieces) + '"']
    lines = ['""'] if r.random() < 0.7 else []
    i = 0
    while i < len(pieces):
        j = min(len(pieces), i + r.randint(1, 30))
        lines.append('"' + "".join(pieces[i:j]) + '"')
        i = j
    return lines


def po_text(r):
    k = r.random()
    if k < 0.1:
        return ""
    if k < 0.4:
        return r.choice(ASCII_WORDS + ["Привет", "Начать игру", "Größe", "line one\nline two", "tab\tsep"])
    out = []
    pools = r.sample(UNI_POOLS[:5], r.randint(1, 2))
    for _ in range(r.randint(1, 80)):
        c = r.random()
        if c < 0.05:
            out.append(r.choice(["\n", "\t", "\\", '"', "\r", "\a", " "]))
        else:
            out.append(r.choice(r.choice(pools)))
    return "".join(out)


PO_BREAKS = ["missing_ctxt", "nondecimal_ctxt", "dup_ctxt", "plural", "unterminated", "bad_keyword",
             "bad_escape", "bad_utf8", "charset", "stray_text", "msgstr_first", "out_of_range",
             "empty", "no_msgstr", "ctxt_space"]


def gen_po(r, broken=None, template=False):
    if broken is None:
        broken = r.choice(PO_BREAKS) if r.random() < 0.25 else False
    n = min(count_of(r), 400)
    ids = ids_for(r, n, unique=True)
    if broken == "dup_ctxt" and n > 1:
        ids[r.randrange(n)] = ids[r.randrange(n)]
    out = []
    if r.random() < 0.3:
        out += ["# Translation of the menu.", "# Copyright notice.", "#"]
    if r.random() < 0.9:
        charset = "CHARSET" if template else "UTF-8"
        if broken == "charset":
            charset = r.choice(["ISO-8859-1", "KOI8-R", "windows-1251"])
        elif r.random() < 0.1:
            charset = "ASCII" if not template else charset
        if r.random() < 0.2:
            out.append("#, fuzzy")
        out += ['msgid ""', 'msgstr ""', '"Project-Id-Version: menu 1.0\\n"',
                '"Language: ru\\n"', '"MIME-Version: 1.0\\n"',
                '"Content-Type: text/plain; charset=%s\\n"' % charset,
                '"Content-Transfer-Encoding: 8bit\\n"']
        if r.random() < 0.2:
            out.append('"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : 1);\\n"')
        out.append("")
    stats_bad_at = r.randrange(n) if n else None
    for i, ident in enumerate(ids):
        entry = []
        if r.random() < 0.2:
            entry.append("#. " + r.choice(["A note for translators", "Menu item", ""]))
        if r.random() < 0.2:
            entry.append("#: src/menu.c:%d" % r.randint(1, 999))
        fuzzy = r.random() < 0.15
        flags = []
        if fuzzy:
            flags.append("fuzzy")
        if r.random() < 0.1:
            flags.append(r.choice(["c-format", "no-c-format", "python-format"]))
        if flags:
            entry.append("#, " + ", ".join(flags))
        if fuzzy and r.random() < 0.5:
            entry.append('#| msgid "' + r.choice(ASCII_WORDS).replace("\\", "\\\\").replace('"', '\\"') + '"')
        ctxt = str(ident)
        if broken == "missing_ctxt" and i == stats_bad_at:
            ctxt = None
        elif broken == "nondecimal_ctxt" and i == stats_bad_at:
            ctxt = r.choice(["menu", "0x10", "12a", "", "+5", "1 2", "١٢"])
        elif broken == "out_of_range" and i == stats_bad_at:
            ctxt = r.choice(["4294967296", "-2147483649", "99999999999999999999"])
        elif broken == "ctxt_space" and i == stats_bad_at:
            ctxt = " " + ctxt
        msgid = po_text(r)
        if not msgid:
            msgid = "x" if r.random() < 0.5 else ""
        k = r.random()
        msgstr = "" if template or k < 0.2 else (msgid if k < 0.4 else po_text(r))
        obsolete = r.random() < 0.08
        body = []
        if ctxt is not None:
            body += ["msgctxt " + l if j == 0 else l for j, l in enumerate(po_quote(r, ctxt, split=False))]
        body += ["msgid " + l if j == 0 else l for j, l in enumerate(po_quote(r, msgid))]
        if broken == "plural" and i == stats_bad_at:
            body += ['msgid_plural "%s many"' % msgid.replace("\\", "").replace('"', "").replace("\n", "")[:10],
                     'msgstr[0] "one"', 'msgstr[1] "many"']
        elif not (broken == "no_msgstr" and i == stats_bad_at):
            body += ["msgstr " + l if j == 0 else l for j, l in enumerate(po_quote(r, msgstr))]
        if broken == "msgstr_first" and i == stats_bad_at:
            body = ['msgstr "first"'] + body
        if obsolete:
            body = ["#~ " + l for l in body]
        entry += body
        out += entry
        out.append("")
    if n and broken in ("unterminated", "bad_keyword", "bad_escape", "stray_text", "bad_utf8"):
        pos = r.randrange(len(out) + 1)
        bad = {"unterminated": 'msgid "no end',
               "bad_keyword": 'msgfoo "x"',
               "bad_escape": r.choice(['msgctxt "77"\nmsgid "bad \\q escape"\nmsgstr ""',
                                       'msgctxt "78"\nmsgid "hex \\x"\nmsgstr ""',
                                       'msgctxt "79"\nmsgid "ends \\"\nmsgstr ""']),
               "stray_text": r.choice(["just words", '"a string alone"', "msgid", "msgctxt 12"]),
               "bad_utf8": 'msgctxt "88"\nmsgid "bad \udcff\udcc3 bytes"\nmsgstr ""'}[broken]
        out.insert(pos, "\n" + bad + "\n")
    eol = "\r\n" if r.random() < 0.15 else "\n"
    text = eol.join(out) + (eol if r.random() < 0.9 else "")
    data = text.encode("utf-8", "surrogateescape")
    if r.random() < 0.1:
        data = b"\xef\xbb\xbf" + data
    if broken == "empty":
        data = r.choice([b"", b"\n", b"# only a comment\n"])
    return data


# ---------------------------------------------------------------------------
# The cases


NAMES = ["menu", "strings", "Options", "level_1", "data/v1.0/menu", "my file", "sub/dir/dialogs",
         "UPPER", "a.b", "ünï", "x"]


def base_name(r):
    return r.choice(NAMES) + ("" if r.random() < 0.7 else str(r.randint(2, 9)))


def listing_name(r, base):
    k = r.random()
    if k < 0.8:
        return base + ".txt"
    if k < 0.88:
        return base + ".TXT"
    if k < 0.94:
        return base + ".lst"
    return base if "." not in base.rsplit("/", 1)[-1] else base + ".txt"


def followups_pack(r, tables):
    """Commands on the tables made by earlier packing steps."""
    steps = []
    for t in tables[:1]:
        choice = r.random()
        if choice < 0.4:
            steps.append(command("qlnunpack", [t]))
        elif choice < 0.6:
            steps.append(command("qlnunpack", ["-o", "-", t]))
        elif choice < 0.8:
            steps.append(command("qlnunpack", ["--format=pot", t]))
        else:
            steps.append(command("qlnunpack", ["--encoding=utf-8", "-o", "round.txt", t]))
            steps.append(command("qlnpack", ["-o", "round.qln", "round.txt"]))
    return steps


def case_pack(r, case):
    base = base_name(r)
    name = listing_name(r, base)
    case.files[name] = gen_listing(r)
    table = output_name(name, ".qln")
    options = [
        lambda: command("qlnpack", [name]),
        lambda: command("qlnpack", [name]),
        lambda: command("qlnpack", ["-c", name]),
        lambda: command("qlnpack", ["--check", "-q", name]),
        lambda: command("qlnpack", ["-q", name]),
        lambda: command("qlnpack", ["--encoding=single-byte", name]),
        lambda: command("qlnpack", ["--encoding=utf-8", name]),
        lambda: command("qlnpack", ["--encoding", r.choice(["single-byte", "utf-8"]), "-c", name]),
        lambda: command("qlnpack", ["-o", "-", name]),
        lambda: command("qlnpack", [name, r.choice(["-o", "--output"]), "other.qln"]),
        lambda: command("qlnpack", ["--output=other.qln", name]),
        lambda: command("qlnpack", ["-oother.qln", name]),
        lambda: command("qlnpack", ["-"], stdin=("file", name)),
        lambda: command("qlnpack", ["-"], stdin=("cat", name)),
        lambda: command("qlnpack", ["-c", "-"], stdin=("cat", name)),
        lambda: command("qlnpack", ["-o", "piped.qln", "-"], stdin=("cat", name)),
        lambda: command("qlnpack", ["--encoding=utf-8", "-"], stdin=("cat", name)),
        lambda: command("qlnpack", ["--encoding=single-byte", "-o", "sb.qln", "-"], stdin=("file", name)),
        lambda: command("qlnpack", ["--format=po", name]),
        lambda: command("qlnpack", ["--format=listing", name]),
        lambda: command("qlnpack", ["--", name]),
        lambda: command("qlnpack", ["{dir}/" + name]),
        lambda: command("qlnpack", ["-o", "{dir}/abs.qln", name]),
    ]
    steps = [r.choice(options)() for _ in range(r.randint(2, 4))]
    made = []
    for s in steps:
        made += [w for w in s.writes if w.endswith(".qln")]
    case.steps = steps + (followups_pack(r, made) if made and r.random() < 0.5 else [])


def case_unpack(r, case):
    base = base_name(r)
    name = base + (".qln" if r.random() < 0.9 else r.choice(["", ".QLN", ".bin"]))
    if "." in name.rsplit("/", 1)[-1] and not name.endswith((".qln", ".QLN", ".bin")):
        name += ".qln"
    case.files[name] = gen_table(r)
    listing = output_name(name, ".txt")
    if r.random() < 0.15:
        case.files[listing] = gen_listing(r, broken=False, n=3)   # an earlier listing: a .bak
    options = [
        lambda: command("qlnunpack", [name]),
        lambda: command("qlnunpack", [name]),
        lambda: command("qlnunpack", ["-c", name]),
        lambda: command("qlnunpack", ["-q", name]),
        lambda: command("qlnunpack", ["--encoding=single-byte", name]),
        lambda: command("qlnunpack", ["--encoding=utf-8", name]),
        lambda: command("qlnunpack", ["--format=po", name]),
        lambda: command("qlnunpack", ["--format=pot", name]),
        lambda: command("qlnunpack", ["--format=listing", "--no-backup", name]),
        lambda: command("qlnunpack", ["-o", "-", name]),
        lambda: command("qlnunpack", ["-o", "-", "--format=" + r.choice(["po", "pot"]), name]),
        lambda: command("qlnunpack", ["-o", "-", "--encoding=single-byte", name]),
        lambda: command("qlnunpack", ["-"], stdin=("file", name)),
        lambda: command("qlnunpack", ["-"], stdin=("cat", name)),
        lambda: command("qlnunpack", ["--format=pot", "-"], stdin=("cat", name)),
        lambda: command("qlnunpack", ["-c", "-"], stdin=("cat", name)),
        lambda: command("qlnunpack", ["-o", "piped.txt", "-"], stdin=("cat", name)),
        lambda: command("qlnunpack", ["--no-backup", name]),
        lambda: command("qlnunpack", ["--output=out.txt", name]),
        lambda: command("qlnunpack", ["-o", "out.po", "--format=po", name]),
        lambda: command("qlnunpack", ["{dir}/" + name]),
    ]
    steps = [r.choice(options)() for _ in range(r.randint(2, 4))]
    made = []
    for s in steps:
        made += [w for w in s.writes if w.endswith((".txt", ".po", ".pot")) and not w.endswith(".bak")]
    if made and r.random() < 0.6:
        m = r.choice(made)
        steps.append(command("qlnpack", ["-o", "back.qln", m]))
    case.steps = steps


def edit_action(r, path):
    k = r.random()
    if k < 0.4:
        return ("append", path, r.choice([b"edited\n", b"^ID = 5 {added}\n", b"\n"]))
    if k < 0.7:
        return ("replace", path, r.choice([(b"{", b"{X"), (b"@", b"@ "), (b"#", b"# ")]))
    return ("write", path, gen_listing(r, broken=False, n=2))


def case_edit(r, case):
    """Unpack, edit the listing, unpack again: the earlier one becomes .bak."""
    base = r.choice(["menu", "strings", "data/v1.0/menu"])
    table = base + ".qln"
    fmt = r.choice(["", "", "--format=po", "--format=pot"])
    case.files[table] = gen_table(r, damage=False, catalog=bool(fmt) and r.random() < 0.9)
    args = [fmt] if fmt else []
    ext = {"": ".txt", "--format=po": ".po", "--format=pot": ".pot"}[fmt]
    out = output_name(table, ext)
    steps = [command("qlnunpack", args + [table])]
    for _ in range(r.randint(1, 3)):
        k = r.random()
        if k < 0.7:
            before = [edit_action(r, out)]
        elif k < 0.8:
            before = [("write", out + ".bak", b"an older backup\n"), edit_action(r, out)]
        else:
            before = []          # the same bytes again: no backup
        extra = ["--no-backup"] if r.random() < 0.25 else []
        if r.random() < 0.15:
            extra += ["--encoding=" + r.choice(["utf-8", "single-byte"])]
        steps.append(command("qlnunpack", extra + args + [table], before=before))
    if r.random() < 0.4:
        steps.append(command("qlnpack", [out]))
    case.steps = steps


def case_po(r, case):
    base = base_name(r)
    template = r.random() < 0.15
    ext = ".pot" if template else r.choice([".po", ".po", ".po", ".PO", ".txt"])
    name = base + ext
    case.files[name] = gen_po(r, template=template)
    fmt = ["--format=po"] if ext == ".txt" else []
    options = [
        lambda: command("qlnpack", fmt + [name]),
        lambda: command("qlnpack", fmt + [name]),
        lambda: command("qlnpack", fmt + ["--use-fuzzy", name]),
        lambda: command("qlnpack", fmt + ["-c", name]),
        lambda: command("qlnpack", fmt + ["-q", name]),
        lambda: command("qlnpack", fmt + ["-o", "-", name]),
        lambda: command("qlnpack", ["--format=" + r.choice(["po", "pot"]), "-"], stdin=("file", name)),
        lambda: command("qlnpack", ["--format=po", "--use-fuzzy", "-o", "p.qln", "-"], stdin=("cat", name)),
        lambda: command("qlnpack", fmt + ["--encoding=single-byte", name]),
    ]
    if r.random() < 0.2:   # a catalog read as a listing
        options.append(lambda: command("qlnpack", ["-"], stdin=("cat", name)))
        options.append(lambda: command("qlnpack", ["--format=listing", name]))
    steps = [r.choice(options)() for _ in range(r.randint(2, 4))]
    made = [w for s in steps for w in s.writes if w.endswith(".qln")]
    if made and r.random() < 0.5:
        steps.append(command("qlnunpack", ["--format=po", "-o", "again.po", made[0]]))
    case.steps = steps


def case_source(r, case):
    safe = r.random() < 0.85
    recs = gen_records(r, specials=False, catalog=safe)
    # The translation: some of the source's identifiers, some new, other texts.
    trans = []
    for ident, bl, units in recs:
        if r.random() < 0.85:
            text = units_of_text(r)
            trans.append((ident, 0, (catalog_safe(text) if safe else text) + [0] if r.random() < 0.7 else units))
    for i in range(r.randint(0, 3)):
        trans.append((7000000 + i, 0, catalog_safe(units_of_text(r)) + [0]))
    if r.random() < 0.3:
        r.shuffle(trans)
    case.files["menu.qln"] = gen_table(r, damage=False, recs=recs)
    case.files["menu-ru.qln"] = gen_table(r, damage=r.choice([False] * 8 + ["truncate", "bad_sig"]), recs=trans)
    options = [
        lambda: command("qlnunpack", ["--format=po", "--source=menu.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--format=po", "--source", "menu.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--source=menu.qln", "--format=po", "-o", "-", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--format=pot", "--source=menu.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--source=menu.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--format=po", "--source=missing.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--format=po", "--source=menu-ru.qln", "menu.qln"]),
        lambda: command("qlnunpack", ["--format=po", "--source=menu.qln", "-"], stdin=("cat", "menu-ru.qln")),
        lambda: command("qlnunpack", ["--format=po", "--source=menu.qln", "-o", "menu.qln", "menu-ru.qln"]),
        lambda: command("qlnunpack", ["--format=po", "--source=menu.qln", "menu-ru.qln", "menu.qln"]),
    ]
    steps = [r.choice(options)() for _ in range(r.randint(2, 3))]
    if any("menu-ru.po" in s.writes for s in steps) and r.random() < 0.7:
        steps.append(command("qlnpack", ["-o", "packed.qln", "menu-ru.po"]))
    case.steps = steps


def case_multi(r, case):
    prog = r.choice(["qlnpack", "qlnunpack"])
    names = []
    for i in range(r.randint(2, 5)):
        base = "f%d" % i
        k = r.random()
        if prog == "qlnpack":
            name = base + ".txt"
            if k < 0.1:
                name = base + ".po"
                case.files[name] = gen_po(r)
            elif k < 0.15:
                name = "missing%d.txt" % i
            else:
                case.files[name] = gen_listing(r)
        else:
            name = base + ".qln"
            if k < 0.1:
                name = "missing%d.qln" % i
            elif k < 0.2:
                case.files[name] = b"not a table\n"
            else:
                case.files[name] = gen_table(r)
        names.append(name)
    opts = r.choice([[], [], ["-c"], ["-q"], ["--encoding=utf-8"], ["--encoding=single-byte"]]
                    + ([["--format=po"], ["--format=pot"]] if prog == "qlnunpack" else [["--use-fuzzy"]]))
    steps = [command(prog, opts + names)]
    k = r.random()
    if k < 0.3:
        # "-" among the files, standard input from one of them
        src = r.choice([n for n in names if n in case.files] or [None])
        if src:
            mixed = names[:]
            mixed.insert(r.randrange(len(mixed) + 1), "-")
            steps.append(command(prog, opts + mixed, stdin=("file", src)))
    elif k < 0.45:
        steps.append(command(prog, ["-o", "one.out"] + names))
    elif k < 0.6:
        steps.append(command(prog, names[::-1] + ["-q"]))
    elif k < 0.7:
        steps.append(command(prog, ["-c"] + names + ["--", "-q"]))
    case.steps = steps


DIALOGUE_TYPED = [b"strings\n", b"strings.txt\n", b"Strings.qln\n", b"strings", b"  strings  and more words\n",
                  b"\"strings.txt\"\n", b"\"strings\n", b"strings\r\n", b"\n", b"", b"   \n\n",
                  b"nosuch\n", b"my.file\n", b"data/strings\n", b"\"my game.txt\"\n", b"\"\"\n",
                  b"strings\nmore input after the name\n", b"Strings.TXT\n", b"strings.q\n", b"s\n",
                  b"\"strings.txt\" tail\n", b"{dir}/Strings\n", b"\"{dir}/My game.txt\"\n"]


def case_dialogue(r, case):
    prog = r.choice(["qlnpack", "qlnunpack"])
    targets = ["Strings", "My.file", "Data/strings", "My game", "S"]
    for t in r.sample(targets, r.randint(1, 3)) + ["Strings"]:
        if prog == "qlnpack":
            case.files[t + ".txt"] = gen_listing(r)
            if r.random() < 0.2:
                case.files[t + ".qln"] = gen_table(r, damage=False)   # replaced
        else:
            case.files[t + ".qln"] = gen_table(r)
            if r.random() < 0.2:
                case.files[t + ".txt"] = gen_listing(r, broken=False, n=2)   # becomes .bak
    steps = []
    for _ in range(r.randint(1, 3)):
        typed = r.choice(DIALOGUE_TYPED)
        steps.append(dialogue(prog, typed))
    if r.random() < 0.2:
        steps.append(Step(prog, [], stdin=("closed",), dialogue=True))
    case.steps = steps


BAD_COMMAND_LINES = [
    ["--bogus"], ["-x"], ["-o"], ["--output"], ["--encoding"], ["--format"], ["--encoding=latin1", "F"],
    ["--encoding=", "F"], ["--format=xml", "F"], ["--format=", "F"], ["-o", "x.out", "F", "G"],
    ["-q"], ["--"], ["-c"], ["--help"], ["-h"], ["-V"], ["--version"], ["--help", "--bogus"],
    ["-V", "F"], ["--use-fuzzy", "F"], ["--no-backup", "F"], ["--source=G", "F"], ["-cq", "F"],
    ["--check=yes", "F"], ["--out=x.out", "F"], ["--enc=utf-8", "F"], ["--ver"], ["--h"], ["-", "-"],
    ["--", "-q"], [""], ["folder"], ["missing.txt"], ["-o", "", "F"], ["--output=", "F"],
    ["-o", "F", "F"], ["--quiet", "--quiet", "F"], ["-o", "nodir/x.out", "F"], ["-qc", "F", "missing"],
    ["F", "--bogus", "G"], ["--help=3"], ["-\x01"], ["--\x7f"], ["--encoding=utf-8", "--encoding=single-byte", "F"],
    ["--format=po", "--format=listing", "F"], ["--source"], ["--format=pot", "F"], ["--use-fuzzy=1", "F"],
    ["-o", "{dir}/nodir/x.out", "F"], ["{dir}/missing"], ["{dir}"],
]


def case_badcmd(r, case):
    prog = r.choice(["qlnpack", "qlnunpack"])
    if prog == "qlnpack":
        case.files["F"] = gen_listing(r, broken=False, n=3)
        case.files["G"] = gen_listing(r, n=2)
    else:
        case.files["F"] = gen_table(r, damage=False)
        case.files["G"] = gen_table(r)
    case.files["-q"] = case.files["F"]
    case.files["folder/keep"] = b"a file in a folder\n"
    steps = []
    for words in r.sample(BAD_COMMAND_LINES, r.randint(2, 5)):
        steps.append(command(prog, words))
    case.steps = steps


def case_special(r, case):
    kind = r.choice(["full", "full", "closed_out", "head", "readonly", "symlink", "dangling", "tmpdir",
                     "stdin_closed", "backup_input", "empty_input", "dir_output", "same_file"])
    prog = r.choice(["qlnpack", "qlnunpack"])
    if prog == "qlnpack":
        src, out = "menu.txt", "menu.qln"
        case.files[src] = gen_listing(r, broken=r.choice([False, False, None]))
    else:
        src, out = "menu.qln", "menu.txt"
        case.files[src] = gen_table(r, damage=r.choice([False, False, None]))
    steps = []
    if kind == "full":
        steps.append(command(prog, r.choice([["-o", "-", src], ["--help"], ["-V"], ["-o", "-", "-c", src]]), stdout="full"))
        steps.append(command(prog, ["-"], stdin=("cat", src), stdout="full"))
    elif kind == "closed_out":
        steps.append(command(prog, ["-o", "-", src], stdout="closed"))
        steps.append(command(prog, [src], stdout="closed"))
    elif kind == "head":
        big = "big.txt"
        lines = [b"@"] + [b"^ID = %d {a string of some length to fill the pipes}" % i for i in range(60000)] + [b"@"]
        case.files[big] = b"\n".join(lines) + b"\n"
        steps.append(command("qlnpack", ["-q", big]))
        steps.append(command("qlnunpack", ["-o", "-", "big.qln"], stdout="head"))
        steps.append(command("qlnpack", ["-o", "-", big], stdout="head"))
    elif kind == "readonly":
        steps.append(command(prog, [src], before=[("write", out, b"the earlier output\n"), ("chmod", out, 0o444)]))
        steps.append(command(prog, ["-o", out, src]))
        steps.append(command(prog, [src], before=[("chmod", out, 0o644)]))
    elif kind == "symlink":
        steps.append(command(prog, [src], before=[("write", "real/target.out", b"old target\n"),
                                                   ("symlink", out, "real/target.out")],
                             writes=["real/target.out", "real/target.out.bak"]))
        steps.append(command(prog, ["-o", "link.out", src], before=[("symlink", "link.out", "real/target.out")],
                             writes=["real/target.out", "real/target.out.bak"]))
    elif kind == "dangling":
        steps.append(command(prog, [src], before=[("symlink", out, "nowhere/target.out")],
                             writes=["nowhere/target.out"]))
        steps.append(command(prog, [src], before=[("mkdir", "nowhere")], writes=["nowhere/target.out"]))
    elif kind == "tmpdir":
        steps.append(command(prog, ["-o", "-", src], env={"TMPDIR": "{tmp}/missing"}))
        steps.append(command(prog, ["-"], stdin=("cat", src), env={"TMPDIR": "{tmp}/missing"}))
        steps.append(command(prog, ["-"], stdin=("file", src), env={"TMPDIR": ""}))
    elif kind == "stdin_closed":
        steps.append(command(prog, ["-o", "x.out", "-"], stdin=("closed",)))
        steps.append(command(prog, [src], stdin=("closed",)))
    elif kind == "backup_input":
        steps.append(command("qlnunpack", ["-o", "kept.txt", "-"], stdin=("file", "kept.txt.bak"),
                             before=[("write", "kept.txt", b"edited\n"),
                                     ("write", "kept.txt.bak", gen_table(r, damage=False))],
                             reads=["kept.txt.bak"]))
        steps.append(command("qlnunpack", ["-o", "kept.txt", "kept.txt.bak"]))
    elif kind == "empty_input":
        case.files["empty.txt"] = b""
        case.files["empty.qln"] = b""
        steps.append(command(prog, ["empty.txt" if prog == "qlnpack" else "empty.qln"]))
        steps.append(command(prog, ["-"], stdin=("bytes", b"")))
    elif kind == "dir_output":
        steps.append(command(prog, [src], before=[("mkdir", out)]))
        steps.append(command(prog, ["-o", ".", src]))
        steps.append(command(prog, ["."]))
    elif kind == "same_file":
        steps.append(command(prog, ["-o", src, src]))
        steps.append(command(prog, ["-o", "./" + src, src]))
        steps.append(command(prog, [src, src]))
    case.steps = steps


CASE_KINDS = [(case_pack, 28), (case_unpack, 26), (case_edit, 7), (case_po, 14), (case_source, 5),
              (case_multi, 7), (case_dialogue, 10), (case_badcmd, 6), (case_special, 6)]


def make_case(seed, index):
    r = random.Random("%s/%d" % (seed, index))
    kinds = [k for k, _ in CASE_KINDS]
    weights = [w for _, w in CASE_KINDS]
    kind = r.choices(kinds, weights)[0]
    case = Case("c%04d-%s" % (index, kind.__name__[5:]))
    kind(r, case)
    return case


# ---------------------------------------------------------------------------
# Running


def write_files(folder, files):
    for path, data in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def apply_action(folder, action):
    kind, path = action[0], os.path.join(folder, action[1])
    if kind in ("mkdir",):
        os.makedirs(path, exist_ok=True)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "write":
        if os.path.lexists(path) and not os.path.isdir(path):
            os.chmod(path, 0o644)
        with open(path, "wb") as f:
            f.write(action[2])
    elif kind == "append":
        with open(path, "ab") as f:
            f.write(action[2])
    elif kind == "replace":
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            data = b""
        old, new = action[2]
        data = data.replace(old, new, 1) if old in data else data + new
        with open(path, "wb") as f:
            f.write(data)
    elif kind == "chmod":
        if os.path.exists(path):
            os.chmod(path, action[2])
    elif kind == "symlink":
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(action[2], path)


def snapshot(folder, prefix=""):
    state = {}
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            full = os.path.join(root, name)
            rel = prefix + os.path.relpath(full, folder)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                state[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                state[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                try:
                    with open(full, "rb") as f:
                        data = f.read()
                except OSError as error:
                    data = ("unreadable: %s" % error).encode()
                state[rel] = ("file", stat.S_IMODE(st.st_mode), data)
    return state


@dataclass
class RunResult:
    status: object
    stdout: bytes
    stderr: bytes
    state: dict          # the folder and TMPDIR after the command
    problems: list       # what the build did wrong on its own (stray files, changed inputs)
    before: dict         # the folder and TMPDIR before it


TIME_SUMMARY = re.compile(rb"^(.*: -?[0-9]+ strings?, )[0-9]+\.[0-9]{3}( s\r?)$", re.M)
TIME_DIALOGUE = re.compile(rb"^( time (?:packing|unpacking): )[0-9][0-9.e+-]*( seconds\r?)$", re.M)


def mask(data, replacements):
    for old, new in replacements:
        data = data.replace(old, new)
    data = TIME_SUMMARY.sub(rb"\1<T>\2", data)
    data = TIME_DIALOGUE.sub(rb"\1<T>\2", data)
    return data


def run_step(step, bindir, folder, tmp, new_args):
    argv = [bindir[step.prog]]
    if not step.dialogue:
        argv += list(new_args) + [a.replace("{dir}", folder) for a in step.args]
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "LANG": "C", "TMPDIR": tmp, "HOME": tmp}
    for k, v in step.env.items():
        env[k] = v.replace("{tmp}", tmp).replace("{dir}", folder)
    stdin, data, close_fds = subprocess.DEVNULL, None, []
    preexec = None
    if step.stdin:
        kind = step.stdin[0]
        if kind == "file":
            try:
                stdin = open(os.path.join(folder, step.stdin[1]), "rb")
                close_fds.append(stdin)
            except OSError:
                stdin = subprocess.DEVNULL
        elif kind == "cat":
            stdin = subprocess.PIPE
            try:
                with open(os.path.join(folder, step.stdin[1]), "rb") as f:
                    data = f.read()
            except OSError:
                data = b""
        elif kind == "bytes":
            stdin, data = subprocess.PIPE, step.stdin[1].replace(b"{dir}", folder.encode())
    closed = []
    if step.stdin and step.stdin[0] == "closed":
        closed.append(0)
    if step.stdout == "closed":
        closed.append(1)
    if closed:
        def preexec():
            for fd in closed:
                os.close(fd)
    stdout = subprocess.PIPE
    if step.stdout == "full":
        stdout = open("/dev/full", "wb")
        close_fds.append(stdout)
    elif step.stdout == "closed":
        stdout = subprocess.DEVNULL
    status, out, err = None, b"", b""
    try:
        # A session of its own, so that a run that hangs is ended with
        # whatever it started.
        proc = subprocess.Popen(argv, cwd=folder, env=env, stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, preexec_fn=preexec, umask=0o022,
                                start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        if step.stdout == "head":
            # a reader that takes ten bytes and closes the pipe
            out = b""
            fd = proc.stdout.fileno()
            while len(out) < 10:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([fd], [], [], left)[0]:
                    raise subprocess.TimeoutExpired(argv, TIMEOUT)
                chunk = os.read(fd, 10 - len(out))
                if not chunk:
                    break
                out += chunk
            proc.stdout.close()
            proc.stdout = None
            _, err = proc.communicate(timeout=max(0.01, deadline - time.monotonic()))
        else:
            out, err = proc.communicate(data, timeout=TIMEOUT)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        try:
            out2, err2 = proc.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            out2, err2 = b"", b""
        out, err = (out or b"") + (out2 or b""), (err or b"") + (err2 or b"")
        status = "timed out after %g s" % TIMEOUT
    finally:
        for f in close_fds:
            f.close()
    return status, out or b"", err or b""


def run_case(case, bindir, root, side, new_args, keep=False):
    folder = os.path.join(root, side, case.name)
    tmp = folder + ".tmp"
    for f in (folder, tmp):
        if os.path.lexists(f):
            shutil.rmtree(f)
        os.makedirs(f)
    write_files(folder, case.files)
    replacements = [(tmp.encode(), b"<TMP>"), (folder.encode(), b"<DIR>"),
                    (root.encode(), b"<SCRATCH>")]
    replacements += [(os.path.dirname(p).encode(), b"<BIN>") for p in bindir.values()]
    results = []
    for step in case.steps:
        for action in step.before:
            apply_action(folder, action)
        before = snapshot(folder)
        tmp_before = snapshot(tmp, "$TMPDIR/")
        status, out, err = run_step(step, bindir, folder, tmp, new_args)
        after = snapshot(folder)
        tmp_state = snapshot(tmp, "$TMPDIR/")
        problems = []
        for path in step.reads:
            if before.get(path) != after.get(path) and path in before:
                problems.append("changed its input %s" % path)
        allowed = set(step.writes)
        for path in after:
            if path not in before and path not in allowed and not any(
                    w.startswith(path + "/") for w in allowed):
                problems.append("left a file that is no output: %s" % path)
        for path in tmp_state:
            if path not in tmp_before:
                problems.append("left a file in TMPDIR: %s" % path[len("$TMPDIR/"):])
        if isinstance(status, str):
            problems.append(status)
        state = dict(after)
        state.update(tmp_state)
        before.update(tmp_before)
        results.append(RunResult(status, mask(out, replacements), mask(err, replacements), state, problems,
                                 before))
    if keep:
        with open(folder + ".log", "wb") as log:
            for step, result in zip(case.steps, results):
                log.write(b"$ " + step.describe().encode("utf-8", "backslashreplace") + b"\n")
                log.write(b"status %s\n" % str(result.status).encode())
                for what, data in ((b"stdout", result.stdout), (b"stderr", result.stderr)):
                    if data:
                        shown = data if not is_binary(data) else b"(%d bytes)\n" % len(data)
                        log.write(b"--- " + what + b"\n" + shown[:4000] + (b"" if shown.endswith(b"\n") else b"\n"))
                for p in result.problems:
                    log.write(b"problem: " + p.encode() + b"\n")
    return results


# ---------------------------------------------------------------------------
# Comparing


def is_binary(data):
    return b"\x00" in data


def short_diff(old, new, limit=14):
    if is_binary(old) or is_binary(new):
        n = min(len(old), len(new))
        first = next((i for i in range(n) if old[i] != new[i]), n)
        start = max(0, first - 8)
        lines = ["%d bytes and %d bytes, first difference at offset %d" % (len(old), len(new), first),
                 "old @%d: %s" % (start, old[start:start + 24].hex(" ")),
                 "new @%d: %s" % (start, new[start:start + 24].hex(" "))]
        return lines
    a = old.decode("utf-8", "backslashreplace").splitlines()
    b = new.decode("utf-8", "backslashreplace").splitlines()
    if a == b:
        return ["the same lines, other line ends or final line end (%d and %d bytes)" % (len(old), len(new)),
                "old ends %r, new ends %r" % (old[-12:], new[-12:])]
    lines = list(difflib.unified_diff(a, b, "old", "new", n=1, lineterm=""))
    if len(lines) > limit:
        lines = lines[:limit] + ["... (%d more lines)" % (len(lines) - limit)]
    return [l if len(l) < 200 else l[:200] + "..." for l in lines]


def compare_results(old, new):
    """What differs between the runs of one step, as lines."""
    report = []
    if old.status != new.status:
        report.append("exit status: old %s, new %s" % (old.status, new.status))
    for what, a, b in (("standard output", old.stdout, new.stdout), ("standard error", old.stderr, new.stderr)):
        if a != b:
            report.append(what + ":")
            report += ["    " + l for l in short_diff(a, b)]
    carried = 0
    for path in sorted(set(old.state) | set(new.state)):
        a, b = old.state.get(path), new.state.get(path)
        if a == b:
            continue
        if a == old.before.get(path) and b == new.before.get(path):
            carried += 1      # as an earlier command left it; reported there
            continue
        if a is None:
            report.append("file %s: only the new build has it" % path)
        elif b is None:
            report.append("file %s: only the old build has it" % path)
        elif a[0] != b[0]:
            report.append("file %s: old has a %s, new a %s" % (path, a[0], b[0]))
        elif a[0] == "link":
            report.append("file %s: link to %s, new to %s" % (path, a[1], b[1]))
        elif a[0] == "dir" or a[1] != b[1]:
            report.append("file %s: mode old %o, new %o" % (path, a[1], b[1]))
        if a and b and a[0] == b[0] == "file" and a[2] != b[2]:
            report.append("file %s: bytes differ" % path)
            report += ["    " + l for l in short_diff(a[2], b[2])]
    for who, result in (("old", old), ("new", new)):
        for p in result.problems:
            report.append("the %s build %s" % (who, p))
    if report and carried:
        report.append("(and %d file%s that differ as an earlier command left them)"
                      % (carried, "" if carried == 1 else "s"))
    return report


def commands_script(case):
    lines = ["# case %s: run in a copy of this folder" % case.name]
    for i, step in enumerate(case.steps, 1):
        for a in step.before:
            if a[0] in ("write", "append", "replace"):
                lines.append("# before: %s %s" % (a[0], a[1]))
            else:
                lines.append("# before: %s %s %s" % (a[0], a[1], a[2] if len(a) > 2 else ""))
        lines.append(step.describe())
    return "\n".join(lines) + "\n"


def work(job):
    seed, index, root, old_dir, new_dir, new_args, keep = job
    try:
        case = make_case(seed, index)
    except Exception as error:  # a fault of this script; report it, do not hide it
        return "c%04d" % index, [("(generating the case)", ["the case could not be made: %r" % error])]
    if keep:
        inputs = os.path.join(root, "inputs", case.name)
        write_files(inputs, case.files)
        with open(inputs + ".commands.sh", "w", encoding="utf-8", errors="backslashreplace") as f:
            f.write(commands_script(case))
    try:
        old = run_case(case, old_dir, root, "old", [], keep)
        new = run_case(case, new_dir, root, "new", new_args, keep)
    except Exception as error:  # a fault of this script; report it, do not hide it
        return case.name, [(s.describe(), ["the comparison could not run: %r" % error]) for s in case.steps]
    outcomes = []
    for step, a, b in zip(case.steps, old, new):
        outcomes.append((step.describe(), compare_results(a, b)))
    if not keep:
        for side in ("old", "new"):
            folder = os.path.join(root, side, case.name)
            for f in (folder, folder + ".tmp"):
                make_writable(f)
                shutil.rmtree(f, ignore_errors=True)
    return case.name, outcomes


def make_writable(folder):
    for dirpath, dirs, files in os.walk(folder):
        for d in dirs:
            p = os.path.join(dirpath, d)
            if not os.path.islink(p):
                os.chmod(p, 0o755)


def find_program(folder, prog):
    """The program in a build folder: beside the others, as an installed or
    copied set, or in the folder of its own part of a build tree."""
    for sub in ("", "packer" if prog == "qlnpack" else "unpacker", "bin"):
        path = os.path.abspath(os.path.join(folder, sub, prog))
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def main():
    parser = argparse.ArgumentParser(
        description="Compare two builds of qlnpack and qlnunpack on generated inputs.")
    parser.add_argument("old", metavar="OLD_BIN_DIR")
    parser.add_argument("new", metavar="NEW_BIN_DIR")
    parser.add_argument("--cases", type=int, default=630, help="number of cases (default 630)")
    parser.add_argument("--seed", default="1", help="seed of the generated inputs (default 1)")
    parser.add_argument("--keep", metavar="DIR", help="keep the scratch folder in DIR")
    parser.add_argument("--new-args", default="", help="arguments added to the new build's command lines")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                        help="cases run side by side (default %(default)s)")
    # "--new-args --threads=1": argparse takes a value that starts with "-"
    # for an option unless it is joined with "=".
    argv = sys.argv[1:]
    for i in range(len(argv) - 1):
        if argv[i] == "--new-args":
            argv[i:i + 2] = ["--new-args=" + argv[i + 1]]
            break
    args = parser.parse_args(argv)

    programs = {}
    for side, d in (("old", args.old), ("new", args.new)):
        for prog in ("qlnpack", "qlnunpack"):
            found = find_program(d, prog)
            if found is None:
                parser.error("%s holds no program %s (nor packer/%s, unpacker/%s or bin/%s)"
                             % (d, prog, prog, prog, prog))
            programs[side, prog] = found
    old_dir = {p: programs["old", p] for p in ("qlnpack", "qlnunpack")}
    new_dir = {p: programs["new", p] for p in ("qlnpack", "qlnunpack")}
    new_args = shlex.split(args.new_args)
    if args.keep:
        root = os.path.abspath(args.keep)
        if os.path.exists(root) and os.listdir(root):
            parser.error("--keep %s: the folder is not empty" % args.keep)
        os.makedirs(root, exist_ok=True)
    else:
        root = tempfile.mkdtemp(prefix="compare-builds-")
    root = os.path.realpath(root)

    started = time.monotonic()
    passed = failed = 0
    jobs = [(args.seed, i, root, old_dir, new_dir, new_args, bool(args.keep)) for i in range(args.cases)]
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            # Cases are made and run in the workers, each from the seed and
            # its number alone, so that any --jobs gives the same runs.
            for name, outcomes in pool.map(work, jobs, chunksize=4):
                for number, (described, report) in enumerate(outcomes, 1):
                    if report:
                        failed += 1
                        print("FAILED %s, command %d: %s" % (name, number, described))
                        for line in report:
                            print("  " + line)
                        sys.stdout.flush()
                    else:
                        passed += 1
    finally:
        if not args.keep:
            make_writable(root)
            shutil.rmtree(root, ignore_errors=True)
    elapsed = time.monotonic() - started
    print("%d passed, %d failed (%d cases, seed %s, %.1f s)" % (passed, failed, args.cases, args.seed, elapsed))
    if args.keep:
        print("the inputs and both builds' folders are in %s" % root)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:   # such as a pipe into head
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
