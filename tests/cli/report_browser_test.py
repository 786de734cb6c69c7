#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# qualify's report of a late deck as a browser shows and prints it: headless
# Chromium takes screenshots at a phone's 390 px and a desktop's 1280 px, prints
# it to PDF, and measures the page it laid out (in a frame of that width): no
# horizontal scroll,
# every SVG text at least 11 px as drawn, every table with its thead; the
# PDF's pages full but the last, and each table's header on every page it runs
# onto. The screenshots and the PDF are left in OUT_DIR to be looked at.
# Usage: report_browser_test.py BIN_DIR OUT_DIR
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

WIDTHS = (390, 1280)
MIN_SVG_TEXT_PX = 11.0

# A page holding the report in a frame exactly `width` px wide (headless
# Chromium lays a --dump-dom page out at 500 px at least), measured from
# outside once it has loaded; the report itself has no script.
FRAME = r"""<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<iframe id="report" src="REPORT" style="border:0;width:WIDTHpx;height:2000px"></iframe>
<pre id="measured"></pre>
<script>
document.getElementById('report').addEventListener('load', () => {
  const doc = document.getElementById('report').contentDocument;
  const de = doc.documentElement;
  const r = {clientWidth: de.clientWidth, scrollWidth: de.scrollWidth,
             bodyScrollWidth: doc.body.scrollWidth};
  let min = Infinity, n = 0;
  for (const t of doc.querySelectorAll('svg text')) {
    const m = t.getScreenCTM();
    const px = parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.a, m.b);
    min = Math.min(min, px); n++;
  }
  r.svgTextMinPx = n ? min : 0; r.svgTexts = n;
  r.tables = doc.querySelectorAll('table').length;
  r.tablesWithThead = doc.querySelectorAll('table > thead').length;
  r.pastTheRight = [];
  // What is clipped away (the stacked tables' visually hidden header) is not seen.
  const clipped = (e) => {
    for (let a = e; a; a = a.parentElement)
      if (getComputedStyle(a).clipPath !== 'none') return true;
    return false;
  };
  for (const e of doc.body.querySelectorAll('*')) {
    if (clipped(e)) continue;
    const b = e.getBoundingClientRect();
    if (b.width > 0 && b.right > de.clientWidth + 0.5) r.pastTheRight.push(e.tagName + ' ' + Math.round(b.right));
  }
  document.getElementById('measured').textContent = JSON.stringify(r);
});
</script>
</body></html>
"""


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def chromium(args, profile):
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--no-first-run", f"--user-data-dir={profile}"] + args
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        fail(f"chromium {' '.join(args)} ended {done.returncode}: {done.stderr[-2000:]}")
    return done.stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def make_report(bin_dir, work):
    link = os.path.join(work, "deck")
    deck = subprocess.Popen([os.path.join(bin_dir, "deckhand-emulator"), "--profile", "late",
                             "--seed", "11", "--link", link],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 10
        while not os.path.exists(link):
            if time.monotonic() > end:
                fail("the emulated deck made no link")
            time.sleep(0.02)
        html, data = os.path.join(work, "report.html"), os.path.join(work, "report.json")
        done = subprocess.run([os.path.join(bin_dir, "deckhand-cli"), "qualify", link, "--report",
                               html, "--json", data, "--tries", "3", "--allow-transport",
                               "--play-seconds", "1"], capture_output=True, text=True, timeout=120)
        # A late deck fails the budget check: 1.
        if done.returncode != 1:
            fail(f"qualify of the late deck ended {done.returncode}: {done.stdout}{done.stderr}")
        with open(data, encoding="utf-8") as f:
            return html, json.load(f)
    finally:
        deck.send_signal(signal.SIGTERM)
        deck.wait(timeout=10)


def measure(report, width, work, profile):
    frame = os.path.join(work, f"frame-{width}.html")
    with open(frame, "w", encoding="utf-8") as f:
        f.write(FRAME.replace("REPORT", "file://" + report).replace("WIDTH", str(width)))
    dom = chromium([f"--window-size={max(width, 500) + 20},2100", "--allow-file-access-from-files",
                    "--virtual-time-budget=5000", "--dump-dom", "file://" + frame], profile)
    found = re.search(r'<pre id="measured">(.+?)</pre>', dom, re.S)
    if not found:
        fail(f"no measurement at {width} px: {dom[-500:]}")
    return json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))


def pdf_pages(pdf, work):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    result = []
    for page in range(1, pages + 1):
        box = os.path.join(work, f"page-{page}.html")
        subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-bbox", pdf, box],
                       check=True)
        with open(box, encoding="utf-8") as f:
            layout = f.read()
        height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', layout).group(1))
        words = re.findall(r'yMax="([\d.]+)">([^<]*)</word>', layout)
        lowest = max((float(y) for y, _ in words), default=0.0)
        text = subprocess.run(["pdftotext", "-layout", "-f", str(page), "-l", str(page), pdf, "-"],
                              capture_output=True, text=True, check=True).stdout
        result.append({"filled": lowest / height, "text": text})
    return result


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    for tool in ("chromium", "pdfinfo", "pdftotext"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/deps installs chromium and poppler-utils)")
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="deckhand-report-")
    profile = os.path.join(work, "chromium")
    problems = []
    try:
        report, data = make_report(bin_dir, work)
        for width in WIDTHS:
            shot = os.path.join(out_dir, f"qualify-report-{width}.png")
            chromium([f"--window-size={width},2000", f"--screenshot={shot}", "file://" + report],
                     profile)
            if png_size(shot)[0] != width:
                problems.append(f"the screenshot at {width} px is {png_size(shot)[0]} px wide")
            m = measure(report, width, work, profile)
            print(f"{width} px: {json.dumps(m)}")
            if abs(m["clientWidth"] - width) > 1:
                problems.append(f"measured at {m['clientWidth']} px, not {width}")
            if m["scrollWidth"] > m["clientWidth"] or m["bodyScrollWidth"] > m["clientWidth"]:
                problems.append(f"at {width} px the page scrolls sideways: {m}")
            if m["pastTheRight"]:
                problems.append(f"at {width} px these reach past the right edge: {m['pastTheRight'][:5]}")
            if m["svgTexts"] == 0:
                problems.append(f"at {width} px the report has no SVG text")
            elif m["svgTextMinPx"] < MIN_SVG_TEXT_PX:
                problems.append(f"at {width} px SVG text is drawn {m['svgTextMinPx']:.1f} px high")
            if m["tables"] < 2 or m["tablesWithThead"] != m["tables"]:
                problems.append(f"{m['tablesWithThead']} of {m['tables']} tables have a thead")

        pdf = os.path.join(out_dir, "qualify-report.pdf")
        chromium(["--no-pdf-header-footer", f"--print-to-pdf={pdf}", "file://" + report], profile)
        pages = pdf_pages(pdf, work)
        print("PDF pages filled: " + ", ".join(f"{p['filled']:.0%}" for p in pages))
        if len(pages) < 2:
            problems.append(f"the PDF has {len(pages)} page; the tables should run onto more")
        # Full but for less than a table row and its header kept together.
        for number, page in enumerate(pages[:-1], start=1):
            if page["filled"] < 0.7:
                problems.append(f"PDF page {number} of {len(pages)} is only {page['filled']:.0%} filled")
        # Each table's header on every page that holds one of its rows.
        # A row is told by text only it holds: a check's longer reasons (a
        # short one such as the model may also be in the summary), a
        # command's bytes.
        rows = {"Verdict": [c["reason"][:30] for c in data["checks"] if len(c["reason"]) >= 25],
                "Median": [c["sent"] for c in data["commands"]]}
        for header, marks in rows.items():
            holding = 0
            for number, page in enumerate(pages, start=1):
                text = " ".join(page["text"].split())
                if not any(mark in text for mark in marks):
                    continue
                holding += 1
                if header not in text:
                    problems.append(f"PDF page {number} holds rows of the {header!r} table "
                                    "without its header")
            if holding == 0:
                problems.append(f"no PDF page holds a row of the {header!r} table")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print(f"ok: screenshots and PDF in {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
