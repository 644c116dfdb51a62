#!/usr/bin/env python3
"""End-to-end benchmark: a generated static site served by nginx on 127.0.0.1, crawled by
veltrane-cli (1 and 4 threads, delay 0, then post-processing and the XML sitemap), by
wget2 --spider -r --max-threads=4 and by wget --spider -r. Prints medians of several runs
and the ratios, with the number of pages each crawler fetched.

    python3 bench/e2e/run.py [pages] [runs]      (build first: cmake --preset release ...)
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CLI = os.path.join(REPO, "build", "release", "veltrane-cli")
PORT = 18080

def nginx_conf(prefix, root):
    return f"""worker_processes 2;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log {prefix}/access.log;
    include /etc/nginx/mime.types;
    sendfile on; tcp_nodelay on; keepalive_requests 100000;
    server {{ listen 127.0.0.1:{PORT}; root {root}; }}
}}
"""

def timed(cmd, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.monotonic()
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return seconds, max(peak, before), result

def html_hits(prefix):
    """Distinct HTML pages answered 200 since the log was last cleared."""
    seen = set()
    with open(os.path.join(prefix, "access.log")) as f:
        for line in f:
            m = re.search(r'"GET (\S+) HTTP/[\d.]+" 200', line)
            if m and (m.group(1).endswith(".html") or m.group(1).endswith("/")):
                seen.add(m.group(1))
    open(os.path.join(prefix, "access.log"), "w").close()
    subprocess.run(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-s", "reopen"])
    time.sleep(0.2)
    return len(seen)

def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="veltrane-e2e-")
    os.chmod(work, 0o755)  # nginx workers read the site as another user
    site = os.path.join(work, "site")
    out = subprocess.run([sys.executable, os.path.join(HERE, "generate_site.py"), site, str(pages)],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    reachable, in_sitemap = int(out[0]), int(out[1])
    for dirpath, _, files in os.walk(site):
        for name in files:
            if name.endswith(".html"):
                p = os.path.join(dirpath, name)
                with open(p) as f:
                    text = f.read().replace("PORT", str(PORT))
                with open(p, "w") as f:
                    f.write(text)
    prefix = os.path.join(work, "nginx")
    os.makedirs(prefix)
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write(nginx_conf(prefix, site))
    subprocess.run(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")], check=True)
    url = f"http://127.0.0.1:{PORT}/"
    results = {}
    try:
        html_hits(prefix)
        def veltrane(threads):
            home = tempfile.mkdtemp(dir=work)
            env = dict(os.environ, appdata=home)
            xml = os.path.join(home, "sitemap.xml")
            s, rss, r = timed([CLI, "crawl", url, "--threads", str(threads), "--delay", "0",
                               "--exclude", "", "--xml", xml, "--root", os.path.join(home, "root")], env)
            locs = open(xml).read().count("<loc>") if os.path.exists(xml) else -1
            shutil.rmtree(home)
            return s, rss, r, f"sitemap URLs {locs}"
        def wget2():
            d = tempfile.mkdtemp(dir=work)
            s, rss, r = timed(["wget2", "--spider", "-r", "-l", "inf", "--max-threads=4", "-q",
                               "--no-parent", "-P", d, url])
            shutil.rmtree(d)
            return s, rss, r, ""
        def wget():
            d = tempfile.mkdtemp(dir=work)
            s, rss, r = timed(["wget", "--spider", "-r", "-l", "inf", "-q", "--no-parent", "-P", d, url])
            shutil.rmtree(d)
            return s, rss, r, ""
        crawlers = [("veltrane-cli 1 thread", lambda: veltrane(1)),
                    ("veltrane-cli 4 threads", lambda: veltrane(4)),
                    ("wget2 4 threads", wget2), ("wget 1 thread", wget)]
        for name, fn in crawlers:
            times, peaks, fetched, note = [], [], [], ""
            for _ in range(runs):
                s, rss, r, note = fn()
                times.append(s)
                peaks.append(rss)
                fetched.append(html_hits(prefix))
            results[name] = (statistics.median(times), max(peaks), statistics.median(fetched), note)
            print(f"{name:24s} median {results[name][0]:7.2f} s  pages fetched {results[name][2]:6.0f} "
                  f"(site has {reachable})  peak RSS {results[name][1] / 1024:6.1f} MiB  {note}", flush=True)
    finally:
        subprocess.run(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-s", "stop"])
        shutil.rmtree(work, ignore_errors=True)
    v4 = results["veltrane-cli 4 threads"][0]
    print(f"ratio veltrane-cli 4 threads / wget2: {v4 / results['wget2 4 threads'][0]:.2f}")
    print(f"ratio veltrane-cli 4 threads / wget:  {v4 / results['wget 1 thread'][0]:.2f}")
    print(f"pages that belong in the sitemap: {in_sitemap}")

if __name__ == "__main__":
    main()
