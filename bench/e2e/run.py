#!/usr/bin/env python3
"""End-to-end benchmark on real sites served by nginx on 127.0.0.1, side by side with wget2 and
wget.

Sites: Debian's python3.11-doc and postgresql-doc-15 HTML trees (real third-party sites, installed
by scripts/install-bench-deps.sh) and a generated static site of PAGES pages. Crawlers, in
alternating order within each round: veltrane-cli crawl with 1 and 4 threads (delay 0, then
post-processing and the XML sitemap), wget2 --spider -r --max-threads=4, wget --spider -r; and
veltrane-cli with 4 threads and a 200 ms delay on the PostgreSQL pages. Each run is timed by
/usr/bin/time -v (wall, CPU, peak memory); nginx logs every request with a millisecond time, from
which the crawl phase (first to last request), requests per URL and pages fetched are read.

    python3 bench/e2e/run.py [--runs 3] [--pages 20000] [--sites python,postgresql,generated]

Build first: cmake --preset release && cmake --build --preset release
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CLI = os.path.join(REPO, "build", "release", "veltrane-cli")
KEEP_LASTRUN = None  # --keep-lastrun: where each veltrane-cli run's _LASTRUN is copied
PORT = 18080
SITES = {
    "python": "/usr/share/doc/python3.11/html",
    "postgresql": "/usr/share/doc/postgresql-doc-15/html",
}


def nginx_conf(prefix, root):
    return f"""worker_processes 2;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
    log_format bench '$msec "$request" $status $body_bytes_sent';
    access_log {prefix}/access.log bench;
    include /etc/nginx/mime.types;
    sendfile on; tcp_nodelay on; keepalive_requests 100000;
    # wget2 skips a page whose ETag it has seen: without this it stops early on a generated site.
    etag off;
    server {{ listen 127.0.0.1:{PORT}; root {root}; disable_symlinks off; }}
}}
"""


class Nginx:
    def __init__(self, work, root):
        self.prefix = os.path.join(work, "nginx")
        os.makedirs(self.prefix, exist_ok=True)
        self.conf = os.path.join(self.prefix, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(nginx_conf(self.prefix, root))
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf], check=True)
        time.sleep(0.3)

    def take_log(self):
        """The requests since the last call: (msec, path, status)."""
        path = os.path.join(self.prefix, "access.log")
        time.sleep(0.3)  # nginx writes the last lines
        entries = []
        with open(path) as f:
            for line in f:
                m = re.match(r'(\d+\.\d+) "GET (\S+) HTTP/[\d.]+" (\d+) (\d+)', line)
                if m:
                    entries.append((float(m.group(1)), m.group(2), int(m.group(3)),
                                    int(m.group(4))))
        open(path, "w").close()
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf, "-s", "reopen"], check=True)
        time.sleep(0.2)
        return entries

    def stop(self):
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf, "-s", "stop"])


def timed(cmd, env=None):
    """Runs a command under /usr/bin/time -v: wall seconds, CPU seconds, peak RSS in MiB."""
    result = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    err = result.stderr

    def field(name):
        m = re.search(re.escape(name) + r":\s*(\S+)", err)
        return m.group(1) if m else "0"

    wall = 0.0
    for part in field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":"):
        wall = wall * 60 + float(part)
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    rss = int(field("Maximum resident set size (kbytes)")) / 1024
    return wall, cpu, rss, result


def folder_bytes(path):
    """Bytes the files under a folder take on disk (allocated blocks, as du counts them)."""
    total = 0
    for dirpath, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(dirpath, f)).st_blocks * 512
            except OSError:
                pass
    return total


RERUN_HOME = {}  # the project the re-run crawlers share within a round


def veltrane(url, work, threads, delay, label="veltrane", rerun=None):
    """rerun: None (a new project, removed after), "first" (a new project, kept for the
    re-runs), "again" (Run again on it, the default: cached pages checked with the server),
    "cached" (Run again with --no-revalidate; the project is removed after)."""
    if rerun in ("again", "cached") and RERUN_HOME.get("home"):
        home = RERUN_HOME["home"]
    else:
        home = tempfile.mkdtemp(dir=work)
    if rerun == "first":
        RERUN_HOME["home"] = home
    env = dict(os.environ, appdata=home)
    xml = os.path.join(home, "sitemap.xml")
    extra = ["--no-revalidate"] if rerun == "cached" else []
    wall, cpu, rss, r = timed([CLI, "crawl", url, "--threads", str(threads), "--delay", str(delay),
                               "--exclude", "", "--xml", xml, "--root", os.path.join(home, "root")]
                              + extra, env)
    locs = open(xml).read().count("<loc>") if os.path.exists(xml) else -1
    if r.returncode != 0:
        print(r.stdout[-2000:], file=sys.stderr)
    root = os.path.join(home, "root")
    projects = [os.path.join(root, d) for d in os.listdir(root)] if os.path.isdir(root) else []
    disk = sum(folder_bytes(p) for p in projects if os.path.isdir(p))
    if KEEP_LASTRUN:
        for p in projects:
            last = os.path.join(p, "_LASTRUN")
            if os.path.isdir(last):
                dest = os.path.join(KEEP_LASTRUN, label.replace(" ", "_"))
                shutil.rmtree(dest, ignore_errors=True)
                shutil.copytree(last, dest)
    if rerun in ("first", "again"):
        if os.path.exists(xml):
            os.remove(xml)
    else:
        shutil.rmtree(home)
        RERUN_HOME.clear()
    return wall, cpu, rss, f"sitemap {locs} URLs, project folder {disk / 2**20:.1f} MiB, exit {r.returncode}"


def wget2(url, work):
    d = tempfile.mkdtemp(dir=work)
    wall, cpu, rss, r = timed(["wget2", "--spider", "-r", "-l", "inf", "--max-threads=4", "-q",
                               "--no-parent", "--robots=on", "-P", d, url])
    shutil.rmtree(d)
    return wall, cpu, rss, f"exit {r.returncode}"


def wget(url, work):
    d = tempfile.mkdtemp(dir=work)
    wall, cpu, rss, r = timed(["wget", "--spider", "-r", "-l", "inf", "-q", "--no-parent", "-P", d, url])
    shutil.rmtree(d)
    return wall, cpu, rss, f"exit {r.returncode}"


def analyse(entries):
    counts = collections.Counter(path for _, path, _, _ in entries)
    page_bytes = {}
    for _, path, status, size in entries:
        if status == 200 and (path.endswith(".html") or path.endswith("/")):
            page_bytes[path] = size
    pages = set(page_bytes)
    twice = sum(1 for n in counts.values() if n > 1)
    phase = (entries[-1][0] - entries[0][0]) if len(entries) > 1 else 0.0
    return {"requests": len(entries), "urls": len(counts), "twice": twice, "pages": len(pages),
            "phase": phase, "html": sum(page_bytes.values())}


def bench_site(name, root, work, runs, crawlers):
    print(f"\n== {name}: {root}", flush=True)
    server = Nginx(work, root)
    url = f"http://127.0.0.1:{PORT}/"
    samples = collections.defaultdict(list)
    try:
        server.take_log()
        for _ in range(runs):
            for label, fn in crawlers:
                wall, cpu, rss, note = fn(url)
                a = analyse(server.take_log())
                a.update(wall=wall, cpu=cpu, rss=rss, note=note)
                samples[label].append(a)
    finally:
        server.stop()
    med = {}
    for label, _ in crawlers:
        s = samples[label]
        m = {k: statistics.median(x[k] for x in s) for k in
             ("wall", "cpu", "rss", "phase", "requests", "urls", "twice", "pages", "html")}
        m["rss"] = max(x["rss"] for x in s)
        m["note"] = s[-1]["note"]
        m["rate"] = m["pages"] / m["phase"] if m["phase"] > 0 else float("inf")
        med[label] = m
        print(f"{label:28s} wall {m['wall']:6.2f} s  cpu {m['cpu']:6.2f} s  peak {m['rss']:6.1f} MiB  "
              f"crawl phase {m['phase']:6.2f} s  pages {m['pages']:6.0f} ({m['rate']:8.0f}/s)  "
              f"requests {m['requests']:6.0f} for {m['urls']:6.0f} URLs, {m['twice']:.0f} asked twice  "
              f"HTML served {m['html'] / 2**20:.1f} MiB  "
              f"{m['note']}", flush=True)
        print(f"{'':28s} runs (wall s / CPU s): " +
              ", ".join(f"{x['wall']:.2f}/{x['cpu']:.2f}" for x in s), flush=True)
    return med


def main():
    global CLI, KEEP_LASTRUN, PORT
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pages", type=int, default=20000)
    ap.add_argument("--sites", default="python,postgresql,generated")
    ap.add_argument("--crawlers", default="all",
                    help="comma-separated: v1, v4, wget2, wget, v4delay, rerun (default all)")
    ap.add_argument("--port", type=int, default=PORT)
    ap.add_argument("--cli", default=CLI, help="the veltrane-cli to run (another build's)")
    ap.add_argument("--keep-lastrun", help="copy each veltrane-cli run's _LASTRUN under this folder")
    args = ap.parse_args()
    PORT = args.port
    CLI = os.path.abspath(args.cli)
    KEEP_LASTRUN = args.keep_lastrun
    chosen = None if args.crawlers == "all" else set(args.crawlers.split(","))
    work = tempfile.mkdtemp(prefix="veltrane-e2e-")
    os.chmod(work, 0o755)  # nginx workers read the site as another user
    try:
        for name in args.sites.split(","):
            if name == "generated":
                root = os.path.join(work, "site")
                out = subprocess.run([sys.executable, os.path.join(HERE, "generate_site.py"), root,
                                      str(args.pages)], check=True, stdout=subprocess.PIPE, text=True)
                reachable, in_sitemap = out.stdout.split()[:2]
                for dirpath, _, files in os.walk(root):
                    for f in files:
                        if f.endswith(".html"):
                            p = os.path.join(dirpath, f)
                            with open(p) as fh:
                                text = fh.read().replace("PORT", str(PORT))
                            with open(p, "w") as fh:
                                fh.write(text)
                print(f"generated site: {reachable} reachable pages, {in_sitemap} belong in the sitemap")
            else:
                root = SITES[name]
                if not os.path.isdir(root):
                    print(f"skipped {name}: {root} missing (scripts/install-bench-deps.sh)")
                    continue
            crawlers = [
                ("v1", "veltrane-cli 1 thread", lambda u: veltrane(u, work, 1, 0, f"{name} 1")),
                ("v4", "veltrane-cli 4 threads", lambda u: veltrane(u, work, 4, 0, f"{name} 4")),
                ("wget2", "wget2 4 threads", lambda u: wget2(u, work)),
                ("wget", "wget 1 connection", lambda u: wget(u, work)),
            ]
            if name == "postgresql":
                crawlers.append(("v4delay", "veltrane-cli 4 thr, 200 ms",
                                 lambda u: veltrane(u, work, 4, 200, f"{name} 4 delay")))
            # A re-run from a warm cache: the same project run again, checking its cached pages
            # with the server (the default) and without (--no-revalidate).
            crawlers += [
                ("rerun", "v4 first run", lambda u: veltrane(u, work, 4, 0, f"{name} first", "first")),
                ("rerun", "v4 run again", lambda u: veltrane(u, work, 4, 0, f"{name} again", "again")),
                ("rerun", "v4 again, cached", lambda u: veltrane(u, work, 4, 0, f"{name} cached", "cached")),
            ]
            crawlers = [(label, fn) for key, label, fn in crawlers if chosen is None or key in chosen]
            med = bench_site(name, root, work, args.runs, crawlers)
            v1, v4 = med.get("veltrane-cli 1 thread"), med.get("veltrane-cli 4 threads")
            w2, w = med.get("wget2 4 threads"), med.get("wget 1 connection")
            if v1 and v4:
                print(f"ratio 4 threads / 1 thread, wall: {v4['wall'] / v1['wall']:.2f}")
            if v4 and w:
                print(f"ratio 4 threads / wget, wall: {v4['wall'] / w['wall']:.2f}")
            if v4 and w2:
                print(f"ratio 4 threads / wget2, wall: {v4['wall'] / w2['wall']:.2f}; "
                      f"crawl-phase pages/s: {v4['rate'] / w2['rate']:.3f}")
            first = med.get("v4 first run")
            if first:
                for label in ("v4 run again", "v4 again, cached"):
                    if med.get(label):
                        print(f"ratio {label} / first run, wall: "
                              f"{med[label]['wall'] / first['wall']:.2f} (target at most 0.33)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
