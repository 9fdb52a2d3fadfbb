#!/usr/bin/python3
"""Draws the page benchmark's per-page codec speeds as an SVG chart.

    bench_chart.py PAGES.csv CHART.svg

PAGES.csv is what `bmm_page_bench --csv` writes. The chart has two panels, one bar per codec
direction and bilevel page: the speed against LZ4's compressor or decompressor on the same page,
and the speed against memcpy of the same bytes. Bars are the median runs; the black tick on each
bar is the fastest run against the fastest. Dashed lines mark the goals against LZ4.
"""

import csv
import sys
from xml.sax.saxutils import escape

OPERATIONS = [
    # operation, label, colour, goal against LZ4 over all pages
    ("RlCompress", "run-length compress", "#1f77b4", 3.0),
    ("RlDecompress", "run-length decompress", "#9ecae1", 1.5),
    ("MllCompress", "MLL compress", "#d62728", 2.0),
    ("MllDecompress", "MLL decompress", "#f7a6a6", 1.2),
]

BAR = 7  # bar height
GROUP_GAP = 8
LEFT = 190  # room for the page names
PLOT_WIDTH = 600
RIGHT = 30
TOP = 60


def read_pages(path):
    """{page: {operation: row}} of the bilevel pages, in the file's order."""
    pages = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["kind"] != "bilevel":
                continue
            pages.setdefault(row["page"], {})[row["operation"]] = row
    return {page: ops for page, ops in pages.items() if any(op in ops for op, *_ in OPERATIONS)}


def ratio(reference, time):
    reference, time = float(reference), float(time)
    return reference / time if reference > 0 and time > 0 else 0.0


def nice_limit(value):
    for step in (0.5, 1, 2, 5, 10, 20, 50):
        if value <= step * 8:
            return step, step * max(1, int(value / step) + 1)
    return 100, 100 * (int(value / 100) + 1)


def panel(out, y0, title, pages, values, goals):
    """One panel: a group of bars per page; returns the y below it."""
    most = max([v for page in values.values() for pair in page.values() for v in pair] +
               [goal for goal, _ in goals])
    step, limit = nice_limit(most * 1.05)
    group = len(OPERATIONS) * BAR + GROUP_GAP
    height = len(pages) * group
    x = lambda v: LEFT + PLOT_WIDTH * v / limit
    out.append(f'<text x="10" y="{y0 - 24}" class="title">{escape(title)}</text>')
    # Grid and scale.
    tick = 0.0
    while tick <= limit + 1e-9:
        out.append(f'<line x1="{x(tick):.1f}" y1="{y0 - 4}" x2="{x(tick):.1f}" '
                   f'y2="{y0 + height}" class="grid"/>')
        out.append(f'<text x="{x(tick):.1f}" y="{y0 - 8}" class="scale">{tick:g}</text>')
        tick += step
    for i, page in enumerate(pages):
        gy = y0 + i * group
        out.append(f'<text x="{LEFT - 6}" y="{gy + 2 * BAR + 3}" class="page">'
                   f'{escape(page)}</text>')
        for k, (op, _, colour, _) in enumerate(OPERATIONS):
            if op not in values[page]:
                continue
            median, fastest = values[page][op]
            by = gy + k * BAR
            out.append(f'<rect x="{LEFT}" y="{by}" width="{x(median) - LEFT:.1f}" '
                       f'height="{BAR - 1}" fill="{colour}"><title>{escape(page)} {op}: '
                       f'{median:.2f} (fastest runs {fastest:.2f})</title></rect>')
            out.append(f'<line x1="{x(fastest):.1f}" y1="{by}" x2="{x(fastest):.1f}" '
                       f'y2="{by + BAR - 1}" class="fastest"/>')
            out.append(f'<text x="{x(max(median, fastest)) + 3:.1f}" y="{by + BAR - 1}" '
                       f'class="value">{median:.2f}</text>')
    for goal, colour in goals:
        out.append(f'<line x1="{x(goal):.1f}" y1="{y0 - 4}" x2="{x(goal):.1f}" '
                   f'y2="{y0 + height}" stroke="{colour}" class="goal"/>')
    return y0 + height


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pages = read_pages(sys.argv[1])
    if not pages:
        sys.exit(f"{sys.argv[1]}: no bilevel page with codec rows")
    names = list(pages)
    against_lz4, against_memcpy = {}, {}
    for page, ops in pages.items():
        against_lz4[page], against_memcpy[page] = {}, {}
        for op, *_ in OPERATIONS:
            if op not in ops:
                continue
            r = ops[op]
            against_lz4[page][op] = (ratio(r["ref_median_s"], r["median_s"]),
                                     ratio(r["ref_min_s"], r["min_s"]))
            against_memcpy[page][op] = (ratio(r["memcpy_median_s"], r["median_s"]),
                                        ratio(r["memcpy_min_s"], r["min_s"]))

    out = []
    y = panel(out, TOP + 40, "Speed / LZ4's on the same page (dashed: the goals over all "
              "pages, in the codec's colour; black: as fast as LZ4)", names, against_lz4,
              [(1.0, "#000")] + [(goal, colour) for _, _, colour, goal in OPERATIONS])
    y = panel(out, y + 70, "Speed / memcpy's of the same bytes (black: as fast as memcpy)",
              names, against_memcpy, [(1.0, "#000")])
    width = LEFT + PLOT_WIDTH + RIGHT
    legend = []
    lx = LEFT
    for _, label, colour, _ in OPERATIONS:
        legend.append(f'<rect x="{lx}" y="{TOP - 12}" width="10" height="10" fill="{colour}"/>')
        legend.append(f'<text x="{lx + 14}" y="{TOP - 3}" class="legend">{label}</text>')
        lx += 14 + 6 * len(label) + 20
    svg = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{y + 30}" '
        f'viewBox="0 0 {width} {y + 30}" font-family="sans-serif">',
        "<style>.title{font-size:13px;font-weight:bold}.page{font-size:11px;text-anchor:end}"
        ".scale{font-size:10px;text-anchor:middle;fill:#555}.value{font-size:8px;fill:#333}"
        ".legend{font-size:11px}.grid{stroke:#ddd;stroke-width:1}"
        ".goal{stroke-width:1.5;stroke-dasharray:4 3}.fastest{stroke:#000;stroke-width:1.5}"
        "</style>",
        f'<rect width="{width}" height="{y + 30}" fill="#fff"/>',
        f'<text x="10" y="22" class="title">The codecs on each bilevel page: bars are the median '
        f"runs, ticks the fastest</text>",
        *legend,
        *out,
        "</svg>",
    ]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(svg) + "\n")


if __name__ == "__main__":
    main()
