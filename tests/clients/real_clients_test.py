#!/usr/bin/python3
"""The share as ordinary clients meet it: curl, wget, aria2c, ffprobe and a WebSocket client
against a real pelmar_share on a loopback port chosen by the system.

    real_clients_test.py PATH/TO/pelmar_share

Each case is one function of CASES; every command has a time limit, and the server is stopped
at the end (the last case stops it on purpose)."""

import asyncio
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STEP_LIMIT = 120  # seconds for any one command


def sha(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run(*command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace",
                          timeout=STEP_LIMIT, check=False)
    return done.returncode, done.stdout + done.stderr


def check(condition, what, output=""):
    if not condition:
        raise AssertionError(what + ("\n" + output[-3000:] if output else ""))


class Share:
    def __init__(self, program, work):
        self.root = os.path.join(work, "share")
        self.out = os.path.join(work, "down")
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(self.out)
        # Not a multiple of any block size, with content that shows a misplaced piece.
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            for i in range(9 * 1024 + 7):
                f.write(i.to_bytes(4, "little") * 256)
        with open(os.path.join(self.root, "docs", "rapport été.txt"), "w", encoding="utf-8") as f:
            f.write("Résumé du rapport\n")
        self.log = open(os.path.join(work, "server.log"), "w+")
        self.process = subprocess.Popen([program, self.root], stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        line = self.process.stdout.readline().strip()
        match = re.search(r":(\d+)$", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no address from pelmar_share: " + repr(line))
        self.port = int(match.group(1))
        self.base = f"http://127.0.0.1:{self.port}"

    def url(self, path):
        from urllib.parse import quote
        return f"{self.base}/api/download?path={quote(path)}"

    def source(self, path):
        return os.path.join(self.root, path)

    def target(self, name):
        return os.path.join(self.out, name)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def partial_copy(share, name, kept):
    with open(share.source(name), "rb") as f, open(share.target(name), "wb") as out:
        out.write(f.read(kept))


# --- curl


def curl_shows_the_size(share):
    code, output = run("curl", "-sS", "-D", "-", "-o", share.target("big.bin"), share.url("big.bin"))
    size = os.path.getsize(share.source("big.bin"))
    check(code == 0, "curl failed", output)
    check(re.search(rf"Content-Length: {size}\s", output), "no Content-Length", output)
    check("Transfer-Encoding" not in output, "chunked though the size is known", output)
    check(sha(share.target("big.bin")) == sha(share.source("big.bin")), "different bytes")


def curl_resumes(share):
    partial_copy(share, "big.bin", 1234567)
    code, output = run("curl", "-sS", "-C", "-", "-D", "-", "-o", share.target("big.bin"),
                       share.url("big.bin"))
    check(code == 0 and " 206 " in output, "no partial reply", output)
    check(sha(share.target("big.bin")) == sha(share.source("big.bin")), "different bytes")


def curl_head_tells_the_length(share):
    size = os.path.getsize(share.source("big.bin"))
    code, output = run("curl", "-sS", "-I", share.url("big.bin"))
    check(code == 0 and re.search(rf"Content-Length: {size}\s", output), "HEAD length", output)
    code, output = run("curl", "-sS", "-I", "-r", "0-99", share.url("big.bin"))
    check(" 206 " in output and re.search(r"Content-Length: 100\s", output), "206 HEAD length", output)
    code, output = run("curl", "-sS", "-I", share.base + "/")
    check(not re.search(r"Content-Length: 0\s", output), "the page's HEAD says 0", output)


def curl_revalidates(share):
    name = "docs/rapport été.txt"
    local = share.target("rapport.txt")
    tags = share.target("etag.txt")
    code, output = run("curl", "-sS", "-o", local, "--etag-save", tags, share.url(name))
    check(code == 0, "first download", output)
    code, output = run("curl", "-sS", "-o", local, "--etag-compare", tags, "-w", "%{http_code}",
                       share.url(name))
    check(output.strip() == "304", "If-None-Match with the ETag", output)
    stat = os.stat(share.source(name))
    os.utime(local, (stat.st_atime, stat.st_mtime))
    code, output = run("curl", "-sS", "-o", share.target("z.txt"), "-z", local, "-w",
                       "%{http_code}", share.url(name))
    check(output.strip() == "304", "If-Modified-Since with -z", output)
    check(not os.path.exists(share.target("z.txt")), "a body came with the 304")


def curl_http10(share):
    code, output = run("curl", "-sS", "--http1.0", "-D", "-", "-o", share.target("big.bin"),
                       share.url("big.bin"))
    check(code == 0 and output.startswith("HTTP/1.0 200"), "HTTP/1.0 reply", output)
    check("Transfer-Encoding" not in output, "a transfer coding for HTTP/1.0", output)
    check(sha(share.target("big.bin")) == sha(share.source("big.bin")), "different bytes")


def curl_upload_gets_continue(share):
    upload = share.target("upload.bin")
    with open(upload, "wb") as f:
        f.write(os.urandom(2 * 1024 * 1024))
    code, output = run("curl", "-sS", "-v", "-F", "paths=envoi/upload.bin",
                       "-F", f"files=@{upload}", share.base + "/api/upload")
    check(code == 0 and '{"status":"ok"}' in output, "upload", output)
    check("< HTTP/1.1 100 Continue" in output, "no 100 Continue", output)
    check(sha(share.source("envoi/upload.bin")) == sha(upload), "stored bytes differ")


# --- wget


def wget_spider(share):
    size = os.path.getsize(share.source("big.bin"))
    code, output = run("wget", "--spider", share.url("big.bin"))
    check(code == 0 and re.search(rf"Length: {size}\b", output), "spider length", output)


def wget_timestamping(share):
    folder = share.target("wget-n")
    os.makedirs(folder)
    url = share.url("big.bin")
    code, output = run("wget", "-N", "-S", url, cwd=folder)
    check(code == 0, "first wget -N", output)
    files = os.listdir(folder)
    check(len(files) == 1, "one file", str(files))
    saved = os.path.join(folder, files[0])
    before = os.stat(saved).st_mtime_ns
    code, output = run("wget", "-N", "-S", url, cwd=folder)
    check(code == 0 and "304" in output, "the second wget -N downloaded again", output)
    check(os.stat(saved).st_mtime_ns == before and len(os.listdir(folder)) == 1, "file touched")


def wget_continues(share):
    folder = share.target("wget-c")
    os.makedirs(folder)
    with open(share.source("big.bin"), "rb") as f, open(os.path.join(folder, "big.bin"), "wb") as out:
        out.write(f.read(777777))
    code, output = run("wget", "-c", "-S", "-O", "big.bin", share.url("big.bin"), cwd=folder)
    check(code == 0 and "206" in output, "wget -c", output)
    check(sha(os.path.join(folder, "big.bin")) == sha(share.source("big.bin")), "different bytes")


def wget_content_disposition(share):
    folder = share.target("wget-cd")
    os.makedirs(folder)
    code, output = run("wget", "--content-disposition", share.url("docs/rapport été.txt"),
                       cwd=folder)
    check(code == 0, "wget", output)
    check(os.listdir(folder) == ["rapport été.txt"], "saved as " + str(os.listdir(folder)), output)


# --- aria2c


def aria2c_splits(share):
    folder = share.target("aria-x")
    code, output = run("aria2c", "-x8", "-s8", "-k1M", "--console-log-level=warn",
                       "-d", folder, "-o", "big.bin", share.url("big.bin"))
    check(code == 0, "aria2c -x8 -s8", output)
    check(sha(os.path.join(folder, "big.bin")) == sha(share.source("big.bin")), "different bytes")


def aria2c_continues(share):
    folder = share.target("aria-c")
    os.makedirs(folder)
    with open(share.source("big.bin"), "rb") as f, open(os.path.join(folder, "big.bin"), "wb") as out:
        out.write(f.read(3 * 1024 * 1024))
    code, output = run("aria2c", "-c", "--console-log-level=warn", "-d", folder, "-o", "big.bin",
                       share.url("big.bin"))
    check(code == 0, "aria2c -c", output)
    check(os.listdir(folder) == ["big.bin"], "files " + str(os.listdir(folder)), output)
    check(sha(os.path.join(folder, "big.bin")) == sha(share.source("big.bin")), "different bytes")


# --- ffprobe


def ffprobe_seeks(share):
    # The index at the end of the file: reading it takes a seek, as players do.
    video = share.source("clip.mp4")
    code, output = run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10",
                       "-pix_fmt", "yuv420p", video)
    check(code == 0, "ffmpeg could not make the clip", output)
    code, output = run("ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                       "default=nw=1:nk=1", share.url("clip.mp4"))
    check(code == 0 and abs(float(output.strip() or 0) - 3.0) < 0.2, "duration", output)
    code, output = run("ffmpeg", "-v", "error", "-ss", "2", "-i", share.url("clip.mp4"),
                       "-frames:v", "1", "-f", "null", "-")
    check(code == 0, "seek to 2 s", output)


# --- WebSocket


def websocket_refuses_other_sites(share):
    import websockets

    async def attempt():
        try:
            async with websockets.connect(f"ws://127.0.0.1:{share.port}/ws",
                                          origin="http://elsewhere.example", open_timeout=10):
                return "accepted"
        except websockets.exceptions.InvalidStatusCode as e:
            return e.status_code

    check(asyncio.run(attempt()) == 403, "a foreign Origin was not refused with 403")


def websocket_closes_as_going_away(share):
    import websockets

    async def listen():
        async with websockets.connect(f"ws://127.0.0.1:{share.port}/ws", open_timeout=10) as ws:
            await asyncio.sleep(0.2)
            share.process.send_signal(signal.SIGINT)
            message = await asyncio.wait_for(ws.recv(), 10)
            try:
                await asyncio.wait_for(ws.recv(), 10)
            except websockets.exceptions.ConnectionClosed as e:
                return message, e.rcvd.code if e.rcvd else None
            return message, "still open"

    message, code = asyncio.run(listen())
    check(message == "server_stopped", "no stop notice: " + repr(message))
    check(code == 1001, "close code " + repr(code))


CASES = [
    curl_shows_the_size, curl_resumes, curl_head_tells_the_length, curl_revalidates, curl_http10,
    curl_upload_gets_continue, wget_spider, wget_timestamping, wget_continues,
    wget_content_disposition, aria2c_splits, aria2c_continues, ffprobe_seeks,
    websocket_refuses_other_sites,
    websocket_closes_as_going_away,  # stops the server: last
]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [tool for tool in ("curl", "wget", "aria2c", "ffmpeg", "ffprobe")
               if shutil.which(tool) is None]
    if missing:
        print("missing clients (scripts/install-deps.sh --tests): " + " ".join(missing))
        return 1
    work = tempfile.mkdtemp(prefix="pelmar-clients-")
    share = Share(sys.argv[1], work)
    passed = failed = 0
    try:
        for case in CASES:
            started = time.monotonic()
            try:
                case(share)
                passed += 1
                print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)")
            except Exception as e:  # one case's failure must not hide the others
                failed += 1
                print(f"FAIL {case.__name__}: {type(e).__name__}: {e}")
    finally:
        share.stop()
        if failed:
            share.log.seek(0)
            print("--- server standard error\n" + share.log.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
