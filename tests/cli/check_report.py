#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks a qualify report with Python's HTML parser: well nested, self-contained, plots with data.
import sys
from html.parser import HTMLParser

VOID = {"meta", "br", "hr", "img", "input", "link", "area", "base", "col", "embed", "source",
        "track", "wbr"}
# SVG shapes may close themselves.
SELF_CLOSING_OK = {"rect", "line", "path", "circle", "polyline"}


class Report(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []
        self.seen = set()
        self.svgs = []  # per svg: number of rects with a height above zero, texts
        self.doctype = False

    def handle_decl(self, decl):
        if decl.lower() == "doctype html":
            self.doctype = True

    def handle_starttag(self, tag, attrs):
        self.seen.add(tag)
        attrs = dict(attrs)
        if tag == "script":
            self.problems.append("a script")
        for name in ("src", "href"):
            if name in attrs:
                self.problems.append(f"<{tag} {name}=...> fetches something")
        if tag == "link":
            self.problems.append("a link element")
        if tag == "svg":
            self.svgs.append({"bars": 0})
        if tag == "rect" and self.svgs and float(attrs.get("height", "0")) > 0 \
                and attrs.get("fill") != "#ffffff":
            self.svgs[-1]["bars"] += 1
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID and tag not in SELF_CLOSING_OK:
            self.problems.append(f"<{tag}/> closes itself")
        self.stack.append(tag)
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()
        self.stack.pop()

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes {self.stack[-1] if self.stack else 'nothing'}")
            return
        self.stack.pop()


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    report = Report()
    report.feed(text)
    report.close()
    problems = list(report.problems)
    if not report.doctype:
        problems.append("no <!DOCTYPE html>")
    if report.stack:
        problems.append("left open: " + " ".join(report.stack))
    for tag in ("html", "head", "title", "style", "body", "table", "svg"):
        if tag not in report.seen:
            problems.append(f"no <{tag}>")
    for number, svg in enumerate(report.svgs):
        if svg["bars"] == 0:
            problems.append(f"plot {number + 1} has no data")
    if 'name="viewport"' not in text:
        problems.append("no viewport for phones")
    if "@media print" not in text:
        problems.append("no print rules")
    for problem in problems:
        print(problem)
    print(f"{len(report.svgs)} plots")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
