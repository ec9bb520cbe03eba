#!/usr/bin/python3
"""Checks a JSON listing the way a script that reads it would: validates it against the schema
with Debian's python3-jsonschema, its formats checked (a date is a day of the calendar), then
recomputes every count and sum from the entries and compares them with what the listing says.

    check_listing.py SCHEMA LISTING

Prints "ok DIRS FILES BYTES KILOBYTES" and exits 0, or prints what disagrees and exits 1.
"""
import json
import sys

import jsonschema


def main():
    schema_path, listing_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(listing_path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))  # strict: the file must be UTF-8
    # Formats checked too: a date must be a day of the calendar, not only look like one.
    validator = jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
    for e in errors:
        print("schema:", "/".join(str(p) for p in e.path), e.message)
    if errors:
        return 1

    bad = []
    dirs = doc["directories"]
    files = sum(len(d["entries"]) for d in dirs)
    total_bytes = sum(e["bytes"] for d in dirs for e in d["entries"])
    total_kb = sum(e["kilobytes"] for d in dirs for e in d["entries"] if e["on_disk"])
    for d in dirs:
        if d["files"] != len(d["entries"]):
            bad.append(f"directory {d['number']}: files {d['files']}, entries {len(d['entries'])}")
        numbers = [e["number"] for e in d["entries"]]
        if numbers != sorted(set(numbers)):
            bad.append(f"directory {d['number']}: entry numbers not rising: {numbers}")
        for e in d["entries"]:
            want = (e["bytes"] + 1023) // 1024 if e["on_disk"] else None
            if e["kilobytes"] != want:
                bad.append(f"directory {d['number']} entry {e['number']}: kilobytes {e['kilobytes']}, want {want}")
            if not e["validated"] and e["cost"] != 0:
                bad.append(f"directory {d['number']} entry {e['number']}: unvalidated, but cost {e['cost']}")
    numbers = [d["number"] for d in dirs]
    if numbers != sorted(set(numbers)):
        bad.append(f"directory numbers not rising: {numbers}")
    t = doc["totals"]
    for name, got in (("directories", len(dirs)), ("files", files), ("bytes", total_bytes), ("kilobytes", total_kb)):
        if t[name] != got:
            bad.append(f"totals {name}: {t[name]}, recomputed {got}")
    for b in bad:
        print(b)
    if bad:
        return 1
    print("ok", len(dirs), files, total_bytes, total_kb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
