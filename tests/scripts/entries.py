#!/usr/bin/python3
"""Reads one of quillomat's listings, text, web page or JSON, and prints what it lists, in one
form for all three, so that the listings of a run can be compared entry for entry:

    entries.py txt|htm|json FILE [--strict]

One line per entry, "DIR ENTRY NAME" (the name with its blanks removed: the text listing keeps
the aligned 8.3 form, the others drop its padding), then "files DIR COUNT" for each directory as
the listing counts it, and last "totals DIRS FILES" as the listing states them.

With --strict a web page must also parse without a single error by the HTML standard's own
parsing rules (Debian's python3-html5lib in strict mode), end tags it leaves out included.
"""
import html.parser
import json
import re
import sys


def text_listing(data):
    lines = data.decode("cp437").split("\r\n")
    out, d = [], None
    totals = {}
    for line in lines:
        m = re.match(r"^ ?(\d+)\. (.*):$", line)
        if m:
            d = int(m.group(1))
            continue
        m = re.match(r"^   ( ?\d+)\. (.{12,}?) +\S+", line)
        if m and d is not None:
            out.append(f"{d} {int(m.group(1))} {m.group(2).replace(' ', '')}")
            continue
        m = re.match(r"^   Files Listed: (\d+)$", line)
        if m:
            out.append(f"files {d} {m.group(1)}")
        m = re.match(r"^Total (Directories|Files) Listed: (\d+)$", line)
        if m:
            totals[m.group(1)] = m.group(2)
    out.append(f"totals {totals['Directories']} {totals['Files']}")
    return out


class Page(html.parser.HTMLParser):
    """The page's rows, read as a browser would: a cell ends at the next cell, row or table end
    (HTML lets the page leave out those end tags)."""

    def __init__(self):
        super().__init__()
        self.out, self.dir, self.cells, self.cell, self.in_td = [], None, None, "", False
        self.in_p, self.p = False, ""
        self.totals = None

    def end_cell(self):
        if self.in_td:
            self.cells.append(self.cell)
            self.in_td = False

    def end_row(self):
        self.end_cell()
        if self.cells:
            self.out.append(f"{self.dir} {int(self.cells[0])} {self.cells[1].replace(' ', '')}")
        self.cells = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "section":
            self.dir = int(a["id"][1:])
        elif tag == "tr":
            self.end_row()
            self.cells = []
        elif tag == "td":
            self.end_cell()
            self.in_td, self.cell = True, ""
        elif tag == "p":
            self.in_p, self.p = True, ""

    def handle_endtag(self, tag):
        if tag == "td":
            self.end_cell()
        elif tag in ("tr", "tbody", "table"):
            self.end_row()
        elif tag == "p":
            self.in_p = False
            m = re.match(r"Files listed: (\d+)$", self.p)
            if m:
                self.out.append(f"files {self.dir} {m.group(1)}")
            m = re.match(r"Total directories listed: (\d+)\s*Total files listed: (\d+)$", self.p)
            if m:
                self.totals = f"totals {m.group(1)} {m.group(2)}"

    def handle_data(self, data):
        if self.in_td:
            self.cell += data
        if self.in_p:
            self.p += data


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if kind == "txt":
        out = text_listing(data)
    elif kind == "htm":
        text = data.decode("utf-8-sig")  # a browser drops the byte order mark
        if "--strict" in sys.argv[3:]:
            import html5lib
            strict = html5lib.HTMLParser(strict=True)
            try:
                strict.parse(data)  # the bytes: the parser finds the encoding as a browser does
            except Exception as e:
                print(f"{path}: not valid HTML: {e} {strict.errors[:3]}", file=sys.stderr)
                sys.exit(1)
        p = Page()
        p.feed(text)
        out = p.out + [p.totals]
    else:
        doc = json.loads(data.decode("utf-8"))
        out = []
        for d in doc["directories"]:
            out += [f"{d['number']} {e['number']} {e['name'].replace(' ', '')}" for e in d["entries"]]
            out.append(f"files {d['number']} {d['files']}")
        out.append(f"totals {doc['totals']['directories']} {doc['totals']['files']}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
