#!/usr/bin/env python3
"""Writes a large static site of plain pages of about 2 KB, fast: PAGES pages in folders of at
most 1,000 files (/s<k // 100000>/f<k // 1000 % 100>/p<k>.html), each with a navigation bar to
the first pages of the sections and links to seven other pages (its neighbours, its two
"children" 2k+1 and 2k+2, and one far away), so a breadth-first crawl reaches every page within
about log2(PAGES) steps. No robots.txt rules, no noindex, no canonical links: every page belongs
in the sitemap.

    python3 generate_large_site.py ROOT PAGES

Prints the number of reachable pages (PAGES + the home page) and the bytes of HTML written. A
site that is already complete in ROOT (its marker file names the same page count) is kept."""
import os
import sys

FILLER = ("<p>Plain text of a generated page, there to give it the size of an ordinary small "
          "page of a shop or an archive. It has no markup but paragraphs.</p>\n") * 10


def path_of(k):
    return f"/s{k // 100000}/f{k // 1000 % 100}/p{k}.html"


def main():
    root = sys.argv[1]
    pages = int(sys.argv[2])
    marker = os.path.join(root, ".generated")
    if os.path.exists(marker):
        with open(marker) as f:
            words = f.read().split()
        if words and words[0] == str(pages):
            print(f"{pages + 1} {words[1]}")
            return
    sections = (pages + 99999) // 100000
    nav = "<nav>" + "".join(f'<a href="{path_of(s * 100000)}">Section {s}</a> '
                             for s in range(sections)) + "</nav>\n"
    head_start = '<!doctype html>\n<html><head><meta charset="utf-8"><title>Page '
    total = 0
    made = set()
    for k in range(pages):
        folder = os.path.join(root, f"s{k // 100000}", f"f{k // 1000 % 100}")
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        links = []
        for t in (k - 1, k + 1, k + 2, 2 * k + 1, 2 * k + 2, (k * 7919 + 13) % pages, k // 2):
            if 0 <= t < pages and t != k:
                links.append(f'<li><a href="{path_of(t)}">Page {t}</a></li>')
        html = (f"{head_start}{k}</title></head>\n<body>\n{nav}<h1>Page {k}</h1>\n<ul>"
                + "".join(links) + f"</ul>\n{FILLER}</body></html>\n")
        data = html.encode()
        total += len(data)
        with open(os.path.join(folder, f"p{k}.html"), "wb") as f:
            f.write(data)
    home = (f"{head_start}Home</title></head>\n<body>\n{nav}"
            f'<a href="{path_of(0)}">First page</a></body></html>\n').encode()
    total += len(home)
    with open(os.path.join(root, "index.html"), "wb") as f:
        f.write(home)
    with open(marker, "w") as f:
        f.write(f"{pages} {total}\n")
    print(f"{pages + 1} {total}")


if __name__ == "__main__":
    main()
