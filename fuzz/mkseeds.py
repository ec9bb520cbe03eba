#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the test fixtures: the sample board (built
with mkboard), the chain file of the chain-file tests, and the texts, keys and questions of the
text, line-input and dialog tests. Run from the source tree with the path of a built mkboard:

    python3 fuzz/mkseeds.py build/mkboard
"""
import os, struct, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


texts = [b"", b"JOHN SMITH", b"mary-jane o'neil", b"ronald mcdonald", b"the ibm bbs",
         b"my wwiv board", b"on pc-board", b"a tag system", b"a tagline", b"N/A",
         b"j.r.r. tolkien", b"x mc", b"a  b", b"abc-1\x82", b"abc   ", b"   ", b"a   b",
         b"a    b", b"  a", b"\x031Games \x032& \x033Puzzles", b"ends in \x03", b"\x03\x03A",
         b"o'brien mcdonald wwivnet pc-board ibm bbs tag x" * 3]
for i, t in enumerate(texts):
    put("texts", "t%02d" % i, t)

caller = [b" 12", b"DOC", b"JOHN SMITH", b"N0CALL", b"32", b"M", b"100", b"03/14/95", b"80",
          b"25", b"50", b"0", b"1", b"0", b"1", b"5400", b"C:\\WWIV\\GFILES\\",
          b"C:\\WWIV\\DATA\\", b"950315.LOG", b"2400", b"1", b"The Quixote BBS",
          b"Sancho Panza", b"36000", b"120", b"10", b"3", b"20", b"4", b"8N1", b"2400", b"1234"]
put("readchain", "crlf-alias", b"\x01" + b"\r\n".join(caller) + b"\r\n")
put("readchain", "lf-realname", b"\x00" + b"\n".join(caller) + b"\nextra\n")
put("readchain", "short", b"\x01" + b"\n".join(caller[:5]))
put("readchain", "ansi", b"\x00" + b"\n".join(caller[:13] + [b"1"] + caller[14:]) + b"\n")

# Today's drop files: the first byte chooses DOOR32.SYS, DOOR.SYS, DORINFO3.DEF or BBSDEV.DRP.
door32 = [b"2", b"-1", b"115200", b"Board 1.0", b"7", b"John Q Smith", b"DOC", b"50", b"90", b"1",
          b"3"]
doorsys = [b"COM2:", b"38400", b"8", b"4", b"115200", b"Y", b"N", b"Y", b"Y", b"John Q Smith",
           b"Springfield, OR", b"541-555-0100", b"541-555-0199", b"SECRET", b"60", b"120",
           b"03/14/95", b"0", b"90", b"GR", b"24", b"N", b"1,2", b"1", b"12/31/99", b"7", b"Z",
           b"12", b"34", b"100", b"9999", b"06/16/1980", b"C:\\WWIV\\DATA\\", b"C:\\WWIV\\GFILES\\",
           b"Sancho Panza", b"DOC"]
dorinfo = [b"Board", b"SANCHO", b"PANZA", b"COM1", b"38400 BAUD,N,8,1", b"0", b"JOHN", b"SMITH",
           b"Toledo", b"1", b"20", b"15"]
bbsdev = [b"1.0", b"socket", b"999", b"Zo\xc3\xab", b"42", b"132", b"50", b"Y", b"N", b"1.316",
          b"2027-01-31T23:59:00Z", b"UTF-8", b"en-US", b"Night Owl BBS 1.0", b"Night Owl BBS",
          b"nightowl", b"cosysop", b"3", b"N"]
put("dropfiles", "door32", b"\x00" + b"\r\n".join(door32) + b"\r\n")
put("dropfiles", "doorsys", b"\x01" + b"\n".join(doorsys) + b"\n")
put("dropfiles", "dorinfo", b"\x02" + b"\r\n".join(dorinfo) + b"\r\n")
put("dropfiles", "bbsdev", b"\x03" + b"\r\n".join(bbsdev) + b"\r\n")
put("dropfiles", "bbsdev-stdio", b"\x03" + b"\n".join([b"1.0", b"stdio", b""] + bbsdev[3:]) + b"\n")

# input1: maxlen, flags (1 lower case kept, 2 line end after Enter), keys.
keys = [(3, 2, b"abcd\r"), (3, 3, b"abcd\r"), (20, 2, b"\x1b[Ax\r"), (20, 2, b"\x1b[12;5Hy\r"),
        (20, 0, b"\x1bx\r"), (20, 2, b"\x00Hq\r"), (20, 2, b"AB CD\x17\x17\r"),
        (10, 2, b"hello\x15\x08\x08z\x1a\r"), (0, 2, b"abc\r"), (80, 3, b"\x82\xff~ \x7f\x0e")]
for i, (m, fl, k) in enumerate(keys):
    put("input1", "k%02d" % i, bytes([m, fl]) + k)

# inputfield: len, flags (1 edit, 2 password, 4 digits, 8 upper), keys.
fields = [(10, 0, b"abc\r"), (10, 1, b"\x1b[D\x1b[DX\x1b[H\x1b[3~\x1b[F\x7f\r"),
          (3, 0, b"abcd\r"), (10, 4, b"1a2\x1b[D3\r"), (10, 8, b"ab\x00K\x00M\r"),
          (10, 3, b"\x1b[D\x7f\x15x\r"), (0, 1, b"\x1b\x1b[12;5Rq\r"), (255, 0, b"z" * 300 + b"\r")]
for i, (m, fl, k) in enumerate(fields):
    put("inputfield", "f%02d" % i, bytes([m, fl]) + k)

questions = [(b"Continue", b""), (b"Is this the correct information for your account record", b""),
             (b"You have mail.", b"Read it now"), (b"Supercalifragilisticexpialidocious!", b"ok"),
             (b"", b""), (b"a  b   c    d", b"  e  "), (b"word " * 30, b"more " * 10)]
for i, (a, b) in enumerate(questions):
    put("ripyn", "q%02d" % i, b"\x01" + a + b"\x00" + b)

# The lister: switches, excluded directory, then CONFIG.DAT (cut after systemname), DIRS.DAT
# and the first directory's .DIR file of a board built by mkboard.
mkboard = sys.argv[1] if len(sys.argv) > 1 else "build/mkboard"


def board(desc):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "b.txt"), "w") as f:
            f.write(desc)
        subprocess.run([mkboard, os.path.join(d, "b.txt"), os.path.join(d, "b")], check=True)
        cfg = open(os.path.join(d, "b", "CONFIG.DAT"), "rb").read()[:823]
        dirs = open(os.path.join(d, "b", "DATA", "DIRS.DAT"), "rb").read()
        first = dirs[41:50].split(b"\x00")[0].decode()
        p = os.path.join(d, "b", "DATA", first + ".DIR")
        dirf = open(p, "rb").read() if first and os.path.exists(p) else b""
        return cfg, dirs, dirf


def lister(name, sw, excl, desc):
    cfg, dirs, dirf = board(desc)
    put("lister", name, bytes([sw, excl]) + struct.pack("<HH", len(cfg), len(dirs)) + cfg + dirs + dirf)


sample = open(os.path.join(here, "..", "sample", "board.txt")).read()
# The sample board's files are not in the scratch folder: with /X they are listed all the same.
lister("sample-x", 1, 9, sample)
lister("sample-n1", 3, 1, sample)
lister("sample-f", 5, 0, sample)
lister("sample-ansi", 9, 0, sample)
lister("empty-dirs", 0, 0, 'config systemname="Empty" datadir="DATA\\"\n')
lister("one-dir", 1, 0, 'config systemname="One" datadir="DATA\\"\n'
       'dir name="\\x031Games" filename=GAMES path="FILES\\GAMES\\"\n'
       'file name="DOOM.ZIP" desc="The game \\x032!" bytes=1025 gold=-1\n'
       'file name="BIG.ZIP" desc="A description that runs the full width of its field: 58 ch" '
       'bytes=10240000 gold=25\n')
