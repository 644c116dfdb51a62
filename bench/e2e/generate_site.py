#!/usr/bin/env python3
"""Writes a realistic static site: nested folders, navigation, some noindex and canonical
pages, a robots.txt with a disallowed folder. Prints how many pages a crawler that obeys
robots.txt can reach, and how many belong in the sitemap."""
import os
import random
import sys

def main():
    root = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    random.seed(42)
    sections, subs = 20, 10
    per_sub = max(1, pages // (sections * subs))
    paths = []
    for s in range(sections):
        for t in range(subs):
            for i in range(per_sub):
                paths.append(f"/section-{s}/topic-{t}/page-{i}.html")
    filler = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40 + "</p>\n"
    noindex = set(random.sample(range(len(paths)), len(paths) // 20))
    canonical = {}
    for k in random.sample(range(len(paths)), len(paths) // 20):
        canonical[k] = random.randrange(len(paths))
    os.makedirs(os.path.join(root, "private"), exist_ok=True)
    with open(os.path.join(root, "robots.txt"), "w") as f:
        f.write("User-agent: *\nDisallow: /private/\n")
    nav = "".join(f'<a href="/section-{s}/topic-0/page-0.html">Section {s}</a> ' for s in range(sections))
    for k, path in enumerate(paths):
        links = [paths[(k + d) % len(paths)] for d in (1, 2, 3, 17, 101)]
        links.append(paths[(k * 7919) % len(paths)])
        head = f"<title>Page {k}</title>"
        if k in noindex:
            head += '<meta name="robots" content="noindex, follow">'
        target = paths[canonical[k]] if k in canonical else path
        head += f'<link rel="canonical" href="http://127.0.0.1:PORT{target}">'
        body = "".join(f'<li><a href="{l}">Item {l}</a></li>' for l in links)
        if k % 50 == 0:
            body += f'<li><a href="/private/p{k}.html">private</a></li>'
        html = (f"<!doctype html><html><head><meta charset=\"utf-8\">{head}</head><body>"
                f"<nav>{nav}</nav><ul>{body}</ul>{filler * 3}</body></html>\n")
        full = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(html)
        if k % 50 == 0:
            with open(os.path.join(root, f"private/p{k}.html"), "w") as f:
                f.write("<p>private</p>")
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f"<!doctype html><html><head><title>Home</title></head><body>{nav}</body></html>\n")
    reachable = len(paths) + 1
    # The home page, and every page that is neither noindex nor canonical elsewhere.
    elsewhere = {k for k, t in canonical.items() if t != k}
    print(f"{reachable} {reachable - len(noindex | elsewhere)}")

if __name__ == "__main__":
    main()
