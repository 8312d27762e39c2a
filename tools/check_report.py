#!/usr/bin/env python3
"""Checks vorna build reports (-report) against docs/report.schema.json.

    check_report.py [-s SCHEMA] REPORT ...

A REPORT of "-" is read from standard input.  Each must be UTF-8 text of one
JSON object that the schema accepts; every problem found is printed.  Exits 0
when all of them pass, 1 when one does not, 2 when the checker itself cannot
run (no python3-jsonschema, an unreadable schema).
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "docs", "report.schema.json")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-s", "--schema", default=SCHEMA)
    parser.add_argument("reports", nargs="+")
    args = parser.parse_args()
    try:
        import jsonschema
    except ImportError:
        print("check_report.py: python3-jsonschema is not installed",
              file=sys.stderr)
        return 2
    try:
        with open(args.schema, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft7Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print(f"check_report.py: bad schema {args.schema}: {e}",
              file=sys.stderr)
        return 2
    validator = jsonschema.Draft7Validator(schema)
    failed = False
    for name in args.reports:
        try:
            if name == "-":
                raw = sys.stdin.buffer.read()
            else:
                with open(name, "rb") as f:
                    raw = f.read()
            doc = json.loads(raw.decode("utf-8"))
        except (OSError, ValueError) as e:
            print(f"{name}: not a UTF-8 JSON document: {e}")
            failed = True
            continue
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        for e in errors:
            where = "/".join(str(p) for p in e.path) or "(top)"
            print(f"{name}: {where}: {e.message}")
        failed = failed or bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
