#!/usr/bin/env python3
"""A 64 MiB update package over loopback HTTPS: update_attempt through quillory-invoke against
curl plus `minisign -V` on the same file, in the same run. Run by hand:

    bench/update-download/run.py [build dir] [rounds]

The certificate comes from a CA made here with openssl, trusted only through QUILLORY_UPDATER_CA.
The package is signed with a key of this run, not the built-in one, so the attempt downloads and
checks the whole package and then refuses it ("signed with another key"), which is the same work
as curl plus minisign -V. Target: ratio <= 1.25.
"""
import base64
import http.server
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
INVOKE = os.path.join(BUILD, "bin", "quillory-invoke")
SIZE = 64 << 20


def sh(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    if not os.path.exists(INVOKE):
        sys.exit(f"no {INVOKE}: build first")
    work = tempfile.mkdtemp(prefix="quillory-update-bench-")
    try:
        run(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(work):
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
       " -days 1 -subj '/CN=bench CA' -addext basicConstraints=critical,CA:TRUE"
       " -addext keyUsage=critical,keyCertSign,cRLSign", work)
    sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
       " -subj /CN=127.0.0.1", work)
    with open(os.path.join(work, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    sh("openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext", work)
    pkg = os.path.join(work, "quillory_0.16.0_amd64.tar.gz")
    with open(pkg, "wb") as f:
        f.write(os.urandom(SIZE))
    sh("minisign -G -W -p key.pub -s key.sec", work)
    sh(f"minisign -S -s key.sec -m {pkg} -t 'quillory 0.16.0'", work)
    with open(pkg, "rb") as f:
        body = f.read()
    with open(pkg + ".minisig", "rb") as f:
        sig = base64.b64encode(f.read()).decode()

    routes = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            data = routes.get(self.path)
            self.send_response(200 if data is not None else 404)
            data = data if data is not None else b""
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            view = memoryview(data)
            for at in range(0, len(data), 1 << 20):
                self.wfile.write(view[at:at + (1 << 20)])

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(work, "srv.pem"), os.path.join(work, "srv.key"))
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    base = f"https://127.0.0.1:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()

    manifest = {"version": "0.16.0", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": base + "/pkg.tar.gz", "signature": sig}}}
    routes.update({
        "/m/latest-v2.json": json.dumps(manifest).encode(),
        "/m/probe": b"ok",
        "/g/latest-v2.json": json.dumps(dict(manifest, version="0.15.6")).encode(),
        "/pkg.tar.gz": body,
    })
    with open(os.path.join(ROOT, "native/config/quillory.conf.json")) as f:
        conf = json.load(f)
    conf["plugins"]["updater"]["endpoints"] = [base + "/m/latest-v2.json", base + "/g/latest-v2.json"]
    with open(os.path.join(work, "updater.json"), "w") as f:
        json.dump(conf, f)

    def attempt():
        home = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", QUILLORY_UPDATER_CONFIG=os.path.join(work, "updater.json"),
                   QUILLORY_UPDATER_CA=os.path.join(work, "ca.pem"))
        p = subprocess.Popen([INVOKE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env)
        p.stdin.write(b'{"id":0,"cmd":"get_language","args":{}}\n')
        p.stdin.flush()
        p.stdout.readline()  # started
        start = time.perf_counter()
        p.stdin.write(b'{"id":1,"cmd":"update_attempt","args":{}}\n')
        p.stdin.flush()
        line = p.stdout.readline()
        took = time.perf_counter() - start
        p.stdin.close()
        p.wait()
        answer = json.loads(line)["ok"]
        want = "mirror: download of v0.16.0 failed: the package is signed with another key"
        if answer.get("per_source", [None])[0] != want:
            sys.exit(f"unexpected answer: {answer}")
        return took

    def bare():
        out = os.path.join(work, "fetched.tar.gz")
        start = time.perf_counter()
        sh(f"curl -sS --fail --cacert ca.pem -o {out} {base}/pkg.tar.gz && minisign -V -p key.pub -m {out} "
           f"-x {pkg}.minisig", work)
        took = time.perf_counter() - start
        os.remove(out)
        return took

    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(attempt())
        theirs.append(bare())
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"package: {SIZE >> 20} MiB, rounds: {ROUNDS}")
    print(f"update_attempt (quillory-invoke): median {a * 1000:.0f} ms  ({', '.join(f'{x * 1000:.0f}' for x in ours)})")
    print(f"curl + minisign -V:               median {b * 1000:.0f} ms  ({', '.join(f'{x * 1000:.0f}' for x in theirs)})")
    print(f"ratio: {a / b:.2f} (target <= 1.25)")
    server.shutdown()


if __name__ == "__main__":
    main()
