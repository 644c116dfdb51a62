#!/usr/bin/env python3
"""The large-site benchmark: a generated site of PAGES plain pages of about 2 KB
(generate_large_site.py), served by nginx on 127.0.0.1 with ETags off, crawled by
`veltrane-cli crawl --page-limit 2000000 --threads 4 --delay 0` (crawl, post-processing,
_LASTRUN and the XML sitemap) and by `wget2 --spider -r --max-threads=4`, one after the other.

    python3 bench/e2e/large_site.py                    # 1,000,000 pages, one round
    python3 bench/e2e/large_site.py --pages 100000 --runs 3

While a crawler runs, its resident memory (/proc) and the distinct pages nginx has answered to
a GET (its access log) are sampled every half second; the cost curve gives the time and memory
when the count passes 10k, 100k and 1M pages. A page counts once, the first time it is answered
200 to a GET (wget2 --spider also asks HEAD first, which does not count). Peak memory and CPU
come from the kernel's accounting of the finished process (wait4). The crawl phase runs from
the first request to the last; its rate is distinct pages per second in it. For veltrane-cli,
the project folder's disk (allocated blocks, as du counts them) is set against the HTML bytes
served, and the sitemap's URLs are counted.

The site is kept between runs under --data (default /work/bench-data, else /tmp) and written
again only when missing (a million pages take a few minutes and about 4 GB of blocks);
--clean removes it at the end. Each run's project folder is removed once measured.
Build first: cmake --preset release && cmake --build --preset release --target veltrane-cli
"""
import argparse
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MARKS = (10_000, 100_000, 1_000_000)
LINE = re.compile(rb'(\d+\.\d+) "(\S+) (\S+) [^"]*" (\d+) (\d+)')


def nginx_conf(prefix, root, port):
    # ETags off: wget2 skips a page whose ETag it saw before, and the generated pages, written
    # in the same second with similar sizes, share many.
    return f"""worker_processes 2;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
    log_format bench '$msec "$request" $status $body_bytes_sent';
    access_log {prefix}/access.log bench;
    include /etc/nginx/mime.types;
    sendfile on; tcp_nodelay on; keepalive_requests 10000000; etag off;
    server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
"""


class Nginx:
    def __init__(self, work, root, port):
        self.prefix = os.path.join(work, "nginx")
        os.makedirs(self.prefix, exist_ok=True)
        self.conf = os.path.join(self.prefix, "nginx.conf")
        self.log = os.path.join(self.prefix, "access.log")
        with open(self.conf, "w") as f:
            f.write(nginx_conf(self.prefix, root, port))
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf], check=True)
        time.sleep(0.3)

    def new_log(self):
        if os.path.exists(self.log):
            os.remove(self.log)
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf, "-s", "reopen"], check=True,
                       stderr=subprocess.DEVNULL)
        for _ in range(50):
            if os.path.exists(self.log):
                break
            time.sleep(0.1)

    def stop(self):
        subprocess.run(["nginx", "-p", self.prefix, "-c", self.conf, "-s", "stop"],
                       stderr=subprocess.DEVNULL)


class LogCounter:
    """Reads nginx's access log as it grows: distinct pages answered 200 to a GET, requests."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.pages = set()
        self.html_bytes = 0
        self.requests = 0
        self.gets = 0
        self.first = None
        self.last = None
        self.crossed = {}  # mark -> msec of the request that passed it

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        data = self.rest + data
        cut = data.rfind(b"\n") + 1
        self.rest = data[cut:]
        for m in LINE.finditer(data[:cut]):
            msec = float(m.group(1))
            self.requests += 1
            if self.first is None:
                self.first = msec
            self.last = msec
            if m.group(2) != b"GET":
                continue
            self.gets += 1
            path = m.group(3)
            if m.group(4) == b"200" and (path.endswith(b".html") or path.endswith(b"/")) \
                    and path not in self.pages:
                self.pages.add(path)
                self.html_bytes += int(m.group(5))
                n = len(self.pages)
                if n in MARKS or n == self.target:
                    self.crossed[n] = msec

    target = None


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_crawler(label, cmd, env, nginx, target, interval):
    """Runs one crawler and samples it. Returns a dict of figures."""
    nginx.new_log()
    counter = LogCounter(nginx.log)
    counter.target = target
    samples = []  # (seconds since start, RSS KiB, distinct pages)
    events = {}
    start_wall = time.time()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    tail = []

    def reader():
        for raw in proc.stdout:
            line = raw.decode(errors="replace").rstrip()
            if line.startswith("Starting Postprocessor"):
                events["postprocess"] = time.monotonic() - start
            elif line.startswith("Postprocessing Done"):
                events["postprocess_done"] = time.monotonic() - start
            tail.append(line)
            del tail[:-40]

    out_thread = threading.Thread(target=reader, daemon=True)
    out_thread.start()
    rss_at = {}
    result = {}

    def sampler():
        while proc.poll() is None:
            counter.read()
            rss = rss_kib(proc.pid)
            n = len(counter.pages)
            samples.append((time.monotonic() - start, rss, n))
            for mark in list(MARKS) + [target]:
                if n >= mark and mark not in rss_at:
                    rss_at[mark] = rss
            time.sleep(interval)

    samp = threading.Thread(target=sampler, daemon=True)
    samp.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    samp.join()
    out_thread.join()
    time.sleep(0.5)  # nginx writes the last lines
    counter.read()
    result.update(label=label, wall=wall, cpu=usage.ru_utime + usage.ru_stime,
                  user=usage.ru_utime, sys=usage.ru_stime, peak=usage.ru_maxrss / 1024,
                  exit=proc.returncode, pages=len(counter.pages), requests=counter.requests,
                  gets=counter.gets, html=counter.html_bytes, events=events, samples=samples,
                  tail=tail)
    phase = (counter.last - counter.first) if counter.first is not None else 0.0
    result["phase"] = phase
    result["rate"] = len(counter.pages) / phase if phase > 0 else 0.0
    result["marks"] = {}
    for mark in sorted(set(list(MARKS) + [target])):
        if mark in counter.crossed:
            # A mark passed after the last sample (at the very end): the peak stands for it.
            rss = rss_at[mark] / 1024 if mark in rss_at else usage.ru_maxrss / 1024
            result["marks"][mark] = (counter.crossed[mark] - start_wall, rss)
    return result


def folder_blocks(path):
    r = subprocess.run(["du", "-s", "-B1", path], stdout=subprocess.PIPE, text=True)
    return int(r.stdout.split()[0]) if r.returncode == 0 and r.stdout else 0


def veltrane(args, url, work, target):
    home = tempfile.mkdtemp(dir=work, prefix="veltrane-")
    env = dict(os.environ, appdata=home)
    xml = os.path.join(home, "sitemap.xml")
    root = os.path.join(home, "root")
    cmd = [args.cli, "crawl", url, "--page-limit", "2000000", "--threads", str(args.threads),
           "--delay", "0", "--exclude", "", "--xml", xml, "--root", root]
    r = run_crawler("veltrane-cli", shlex.split(args.wrap) + cmd, env, args.nginx, target,
                    args.interval)
    locs = 0
    for name in os.listdir(home):
        if name.startswith("sitemap") and name.endswith(".xml") and name != "sitemap.xml":
            with open(os.path.join(home, name), "rb") as f:
                locs += f.read().count(b"<loc>")
    if locs == 0 and os.path.exists(xml):
        with open(xml, "rb") as f:
            locs = f.read().count(b"<loc>")
    r["sitemap"] = locs
    projects = [os.path.join(root, d) for d in os.listdir(root)] if os.path.isdir(root) else []
    r["disk"] = sum(folder_blocks(p) for p in projects)
    r["folders"] = {}
    for p in projects:
        for sub in ("_DATA", "_CACHE", "_LASTRUN"):
            d = os.path.join(p, sub)
            if os.path.isdir(d):
                r["folders"][sub] = (folder_blocks(d), sum(1 for _ in os.scandir(d)))
    r["home"] = home
    return r


def wget2(args, url, work, target):
    d = tempfile.mkdtemp(dir=work, prefix="wget2-")
    cmd = ["wget2", "--spider", "-r", "-l", "inf", f"--max-threads={args.threads}", "-q",
           "--no-parent", "--robots=on", "-P", d, url]
    r = run_crawler("wget2", cmd, None, args.nginx, target, args.interval)
    shutil.rmtree(d, ignore_errors=True)
    return r


def show(r):
    mib = 2 ** 20
    print(f"{r['label']:13s} wall {r['wall']:8.2f} s  CPU {r['cpu']:8.2f} s (user {r['user']:.1f}, "
          f"sys {r['sys']:.1f})  peak {r['peak']:7.1f} MiB  exit {r['exit']}", flush=True)
    print(f"{'':13s} pages {r['pages']} (GET {r['gets']}, requests {r['requests']}), HTML "
          f"{r['html'] / mib:.1f} MiB, crawl phase {r['phase']:.2f} s = {r['rate']:.0f} pages/s, "
          f"CPU per page {1000 * r['cpu'] / max(r['pages'], 1):.3f} ms", flush=True)
    for mark, (t, rss) in sorted(r["marks"].items()):
        print(f"{'':13s}   {mark:>9,} pages at {t:8.2f} s, RSS {rss:7.1f} MiB "
              f"({rss * mib / mark:6.0f} bytes per page)", flush=True)
    if "postprocess" in r["events"]:
        ev = r["events"]
        print(f"{'':13s} crawl done at {ev['postprocess']:.2f} s; post-processing "
              f"{ev.get('postprocess_done', r['wall']) - ev['postprocess']:.2f} s; after it "
              f"{r['wall'] - ev.get('postprocess_done', r['wall']):.2f} s (_LASTRUN, changes, "
              f"sitemap)", flush=True)
    if "disk" in r:
        print(f"{'':13s} sitemap {r['sitemap']} URLs; project folder {r['disk'] / mib:.1f} MiB "
              f"of blocks = {r['disk'] / max(r['html'], 1):.2f} x the HTML served; " +
              ", ".join(f"{k} {b / mib:.1f} MiB in {n} entries" for k, (b, n) in
                        r["folders"].items()), flush=True)
    if r["exit"] != 0:
        print("\n".join(r["tail"][-15:]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pages", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--crawlers", default="veltrane,wget2", help="veltrane, wget2 or both")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--port", type=int, default=18090)
    ap.add_argument("--cli", default=os.path.join(REPO, "build", "release", "veltrane-cli"))
    ap.add_argument("--data", default="/work/bench-data" if os.path.isdir("/work/bench-data")
                    else "/tmp", help="where the site and the project folders go")
    ap.add_argument("--interval", type=float, default=0.5, help="seconds between samples")
    ap.add_argument("--clean", action="store_true", help="remove the generated site at the end")
    ap.add_argument("--wrap", default="", help="a command to run veltrane-cli under, e.g. "
                    "\"perf record -g -o /tmp/perf.data --\" (memory figures are then the wrapper's)")
    ap.add_argument("--keep-project", action="store_true", help="keep veltrane-cli's folders")
    args = ap.parse_args()
    args.cli = os.path.abspath(args.cli)
    os.makedirs(args.data, exist_ok=True)
    site = os.path.join(args.data, f"large-site-{args.pages}")
    t = time.monotonic()
    out = subprocess.run([sys.executable, os.path.join(HERE, "generate_large_site.py"), site,
                          str(args.pages)], check=True, stdout=subprocess.PIPE, text=True)
    reachable, written = map(int, out.stdout.split()[:2])
    print(f"site: {site}, {reachable} pages, {written / 2**20:.1f} MiB of HTML "
          f"(ready in {time.monotonic() - t:.1f} s)", flush=True)
    for p in (args.data, site):
        os.chmod(p, os.stat(p).st_mode | 0o055)  # nginx's workers read as another user
    work = tempfile.mkdtemp(dir=args.data, prefix="large-run-")
    os.chmod(work, 0o755)
    args.nginx = Nginx(work, site, args.port)
    url = f"http://127.0.0.1:{args.port}/"
    chosen = args.crawlers.split(",")
    crawlers = [(n, f) for n, f in (("veltrane", veltrane), ("wget2", wget2)) if n in chosen]
    results = {n: [] for n, _ in crawlers}
    try:
        with open("/proc/loadavg") as f:
            print(f"load average before: {' '.join(f.read().split()[:3])}", flush=True)
        for i in range(args.runs):
            order = crawlers if i % 2 == 0 else crawlers[::-1]
            for name, fn in order:
                r = fn(args, url, work, reachable)
                with open("/proc/loadavg") as f:
                    r["load"] = " ".join(f.read().split()[:3])
                show(r)
                print(f"{'':13s} load average after: {r['load']}", flush=True)
                results[name].append(r)
                if "home" in r:
                    if args.keep_project:
                        print(f"project kept in {r['home']}")
                    else:
                        # Once its figures are out: a million files take minutes to remove
                        # (longer where the file system discards freed blocks), before the
                        # next crawler runs.
                        t = time.monotonic()
                        shutil.rmtree(r["home"], ignore_errors=True)
                        print(f"{'':13s} project folder removed in {time.monotonic() - t:.0f} s",
                              flush=True)
    finally:
        args.nginx.stop()
        shutil.rmtree(work, ignore_errors=True)
        if args.clean:
            shutil.rmtree(site, ignore_errors=True)

    print("\nmedians" if args.runs > 1 else "\nsummary")
    med = {}
    for name, rs in results.items():
        if not rs:
            continue
        m = {k: statistics.median(r[k] for r in rs) for k in ("wall", "cpu", "peak", "phase",
                                                               "rate", "pages")}
        med[name] = m
        print(f"{name:13s} wall {m['wall']:.2f} s, CPU {m['cpu']:.2f} s "
              f"({1000 * m['cpu'] / max(m['pages'], 1):.3f} ms a page), peak {m['peak']:.1f} MiB, "
              f"crawl phase {m['phase']:.2f} s, {m['rate']:.0f} pages/s; runs (wall s): "
              + ", ".join(f"{r['wall']:.2f}" for r in rs))
    if "veltrane" in med and "wget2" in med:
        v, w = med["veltrane"], med["wget2"]
        print(f"veltrane-cli / wget2: wall {v['wall'] / w['wall']:.2f} (target at most 2.5), "
              f"crawl-phase pages/s {v['rate'] / w['rate']:.2f} (target at least 0.5), "
              f"peak memory {v['peak'] / w['peak']:.2f} (target at most 1.5)")


if __name__ == "__main__":
    main()
